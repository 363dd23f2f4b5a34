// `npm test`: builds the page, runs the Vitest suite and the end-to-end runs,
// and ends with one line over both: "Tests  N passed, N failed, N skipped".
import { spawn } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

const root = new URL("..", import.meta.url).pathname;
const bin = (name) => join(root, "node_modules", ".bin", name);

function run(command, args, { capture = false } = {}) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { cwd: root, stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (chunk) => {
      process.stdout.write(chunk);
      if (capture) out += chunk;
    });
    child.on("close", (code) => resolve({ code: code ?? 1, out }));
  });
}

let passed = 0;
let failed = 0;
let skipped = 0;

const build = await run("npm", ["run", "--silent", "build"]);
if (build.code !== 0) {
  console.log("the page does not build");
  failed += 1;
}

const scratch = await mkdtemp(join(tmpdir(), "page-tests-"));
const report = join(scratch, "vitest.json");
const unit = await run(bin("vitest"), ["run", "--reporter=default", "--reporter=json", `--outputFile.json=${report}`]);
try {
  const summary = JSON.parse(await readFile(report, "utf8"));
  passed += summary.numPassedTests;
  failed += summary.numFailedTests;
  skipped += summary.numPendingTests + summary.numTodoTests;
  if (unit.code !== 0 && summary.numFailedTests === 0) failed += 1; // a suite that failed to load
} catch {
  console.log("vitest wrote no report");
  failed += 1;
}
await rm(scratch, { recursive: true, force: true });

if (build.code === 0) {
  const e2e = await run(process.execPath, ["--test", "--test-reporter=tap", "e2e/"], { capture: true });
  const count = (key) => Number(e2e.out.match(new RegExp(`^# ${key} (\\d+)$`, "m"))?.[1] ?? 0);
  const p = count("pass");
  const f = count("fail") + count("cancelled");
  passed += p;
  failed += f;
  skipped += count("skipped") + count("todo");
  if (e2e.code !== 0 && f === 0) failed += 1;
}

console.log(`\n Tests  ${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed === 0 ? 0 : 1);

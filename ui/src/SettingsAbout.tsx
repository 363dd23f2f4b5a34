import { Show } from "solid-js";
import { bugTrackerUrl, siteName, siteUrl } from "./config";
import { launcherUpdateState } from "./launcherUpdate";
import type { SettingsView } from "./types";

export function platformName(platform: string): string {
  switch (platform) {
    case "linux":
      return "Linux (x86-64)";
    case "windows":
      return "Windows (x86-64)";
    case "macos":
      return "macOS";
    case "":
      return "No builds for this platform";
    default:
      return "";
  }
}

export function SettingsAbout(props: { view: SettingsView }) {
  return (
    <section id="section-about">
      <h3>About</h3>
      <dl class="about-list">
        <dt>Launcher</dt>
        <dd>
          Version {props.view.version}
          <Show when={launcherUpdateState().state !== "none"}>
            <span class="hot"> · an update is ready</span>
          </Show>
        </dd>
        <dt>Platform</dt>
        <dd>{platformName(props.view.platform)}</dd>
      </dl>
      <div class="field-actions">
        <a class="btn" href={siteUrl} data-external>
          {siteName} ↗
        </a>
        <a class="btn" href={bugTrackerUrl} data-external>
          Report a bug ↗
        </a>
      </div>
    </section>
  );
}

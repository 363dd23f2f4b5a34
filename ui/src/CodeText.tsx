import { For } from "solid-js";

export type CodePart = { code: boolean; text: string };

// Every stretch between a pair of backticks becomes code; a lone backtick, or
// two with nothing between them, stays plain text.
export function splitCode(text: string): CodePart[] {
  const parts: CodePart[] = [];
  const pattern = /`([^`]+)`/g;
  let last = 0;
  for (let m = pattern.exec(text); m !== null; m = pattern.exec(text)) {
    if (m.index > last) parts.push({ code: false, text: text.slice(last, m.index) });
    parts.push({ code: true, text: m[1] });
    last = m.index + m[0].length;
  }
  if (last < text.length) parts.push({ code: false, text: text.slice(last) });
  return parts;
}

// Remote text shown as text: every part is a text node, never markup.
export function CodeText(props: { text: string }) {
  return <For each={splitCode(props.text)}>{(part) => (part.code ? <code>{part.text}</code> : part.text)}</For>;
}

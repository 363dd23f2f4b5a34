import { For } from "solid-js";
import { api } from "./api";
import type { OnLaunch, SettingsView } from "./types";

export const LAUNCH_CHOICES: { value: OnLaunch; label: string }[] = [
  { value: "minimize", label: "Minimize the launcher" },
  { value: "keep-open", label: "Keep the launcher open" },
  { value: "close", label: "Close the launcher" },
];

// What the launcher does when a game starts. The panel puts a refused choice's
// radio back (see its syncChoices), so the inputs keep their name "on-launch".
export function SettingsLaunching(props: { view: SettingsView; apply: (call: Promise<SettingsView>) => unknown }) {
  return (
    <section id="section-launching">
      <h3>When a game starts</h3>
      <div class="choices">
        <For each={LAUNCH_CHOICES}>
          {(choice) => (
            <label class="choice">
              <input
                type="radio"
                name="on-launch"
                value={choice.value}
                checked={props.view.onLaunch === choice.value}
                onChange={() => props.apply(api.setOnLaunch(choice.value))}
              />
              <span>
                <strong>{choice.label}</strong>
              </span>
            </label>
          )}
        </For>
      </div>
    </section>
  );
}

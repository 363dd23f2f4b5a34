// A labelled on/off switch. After the player moves it, it keeps the player's
// choice until the next view arrives (`view` changes), then shows `on` again:
// a refused change is put back by the view that follows, never by the switch.
import { createEffect, on } from "solid-js";

export interface ToggleProps {
  on: boolean;
  disabled: boolean;
  label: string;
  onChange: (on: boolean) => void;
  // The view the state comes from; a new one puts the box back to `on`.
  view?: unknown;
}

export function Toggle(props: ToggleProps) {
  let box!: HTMLInputElement;
  createEffect(
    on([() => props.on, () => props.view], () => {
      box.checked = props.on;
    }),
  );
  return (
    <label class="toggle" classList={{ disabled: props.disabled }} title={props.label}>
      <input
        ref={box}
        type="checkbox"
        aria-label={props.label}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.currentTarget.checked)}
      />
      <span />
    </label>
  );
}

import { createSignal, onMount, type JSX } from "solid-js";
import { windowOps } from "./bridge";
import { ownSubscription } from "./subscribe";
import { WindowIcon } from "./icons";

const MINIMIZE = "M0 5h10";
const MAXIMIZE = "M.5.5h9v9h-9z";
const RESTORE = "M.5 2.5h7v7h-7zM2.5 2.5v-2h7v7h-2";
const CLOSE = "M0 0l10 10M10 0 0 10";
// The drag starts only once the pointer has moved this far with the button
// held: starting it on the press would swallow the double click.
const DRAG_SLOP = 4;

const ignore = () => {};

export function TitleBar(props: { children?: JSX.Element }) {
  const [maximized, setMaximized] = createSignal(false);
  const refresh = () => windowOps.isMaximized().then((m) => setMaximized(m === true), ignore);

  onMount(() => {
    ownSubscription(() => windowOps.onResized(refresh));
    refresh();
  });

  let pressAt: { x: number; y: number } | undefined;
  const onMouseDown = (event: MouseEvent) => {
    pressAt = undefined;
    if (event.button !== 0) return;
    if ((event.target as Element).closest("button, a")) return;
    if (event.detail >= 2) {
      windowOps.toggleMaximize().catch(ignore);
      return;
    }
    pressAt = { x: event.screenX, y: event.screenY };
  };
  const onMouseMove = (event: MouseEvent) => {
    if (!pressAt) return;
    if ((event.buttons & 1) === 0) {
      pressAt = undefined;
      return;
    }
    if (Math.abs(event.screenX - pressAt.x) + Math.abs(event.screenY - pressAt.y) < DRAG_SLOP) return;
    pressAt = undefined;
    windowOps.startDragging().catch(ignore);
  };

  return (
    <header
      class="titlebar"
      classList={{ maximized: maximized() }}
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={() => (pressAt = undefined)}
    >
      <div class="titlebar-content">{props.children}</div>
      <div class="window-controls">
        <button type="button" class="minimize" aria-label="Minimize" onClick={() => windowOps.minimize().catch(ignore)}>
          <WindowIcon d={MINIMIZE} />
        </button>
        <button
          type="button"
          class="maximize"
          aria-label={maximized() ? "Restore" : "Maximize"}
          onClick={() => windowOps.toggleMaximize().catch(ignore)}
        >
          <WindowIcon d={maximized() ? RESTORE : MAXIMIZE} />
        </button>
        <button type="button" class="close" aria-label="Close" onClick={() => windowOps.close().catch(ignore)}>
          <WindowIcon d={CLOSE} />
        </button>
      </div>
    </header>
  );
}

import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { api } from "./api";
import { errorText } from "./bridge";
import { openDialog } from "./dialogs";
import { imagePath, isInstalled, isNotOn, percentText } from "./format";
import { DotsIcon } from "./icons";
import { clipAddress, playableClip } from "./media";
import { useGameMods } from "./mods";
import { primaryEnabled, primaryLabel, statusNote, versionText } from "./status";
import { notify, reportFailure } from "./toast";
import type { GameView } from "./types";

// Lets the player pick the disc image; resolves when it is set or the choice
// was cancelled, and fails with the failure's text.
export async function chooseDiscImage(game: GameView): Promise<void> {
  let path: string | null;
  try {
    path = await openDialog({
      title: "Choose a disc image of your own copy",
      filters: [{ name: "Disc image", extensions: ["iso"] }],
    });
  } catch (err) {
    throw errorText(err);
  }
  if (path === null) return;
  try {
    await api.setDiscImage(game.id, path);
  } catch (err) {
    throw errorText(err);
  }
  notify("Disc image set");
}

// Asking the video element what it can play starts the web view's media
// stack, which holds up the page's own paint; the clip waits until the game's
// picture is on screen.
function afterFirstPaint(body: () => void) {
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(body, 0)));
}

export function HeroMedia(props: { id: string; comingSoon: boolean }) {
  const reducedMotion = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  const [playing, setPlaying] = createSignal(false);
  const [failed, setFailed] = createSignal(false);

  // Registered here, under the hero's owner: the timer and the fetch below
  // run outside it, and a clip that arrives after the hero is gone is dropped.
  let gone = false;
  onCleanup(() => (gone = true));

  const startVideo = (video: HTMLVideoElement) => {
    if (gone) return;
    const clip = playableClip(video);
    if (!clip) {
      setFailed(true);
      return;
    }
    clipAddress(clip)
      .then((address) => {
        if (gone) return;
        video.src = address;
        return video.play();
      })
      .catch(() => {
        if (!gone) setFailed(true);
      });
  };

  return (
    <Show when={!props.comingSoon} fallback={<div class="glow" />}>
      <img src={imagePath(`${props.id}-hero`)} alt="" />
      <Show when={!reducedMotion && !failed()}>
        <video
          class="loop"
          classList={{ playing: playing() }}
          muted
          loop
          playsinline
          ref={(video) => afterFirstPaint(() => startVideo(video))}
          onPlaying={() => setPlaying(true)}
        />
      </Show>
    </Show>
  );
}

export function UninstallDialog(props: { game: GameView; onClose: () => void }) {
  const [everything, setEverything] = createSignal(false);
  let dialog!: HTMLDialogElement;
  let cancel!: HTMLButtonElement;
  onMount(() => {
    dialog.showModal();
    cancel.focus();
  });
  const onDialogClose = () => {
    if (dialog.returnValue === "uninstall") reportFailure(api.uninstall(props.game.id, everything()));
    props.onClose();
  };
  return (
    <dialog ref={dialog} onClose={onDialogClose}>
      <form method="dialog">
        <h2>Uninstall {props.game.title}?</h2>
        <p>
          This removes the game from <code>{props.game.installDir}</code>. Your saves and disc images are never
          deleted.
        </p>
        <label class="check">
          <input type="checkbox" checked={everything()} onChange={(e) => setEverything(e.currentTarget.checked)} />
          Also delete the settings, mods, logs and texture cache in its folder
        </label>
        <div class="dialog-actions">
          <button ref={cancel} class="btn" value="cancel" autofocus>
            Cancel
          </button>
          <button class="btn btn-danger" value="uninstall">
            Uninstall
          </button>
        </div>
      </form>
    </dialog>
  );
}

export function GameHero(props: { game: GameView }) {
  const [menuOpen, setMenuOpen] = createSignal(false);
  const [, setRecommendedOpen] = createSignal(false);
  const [uninstallOpen, setUninstallOpen] = createSignal(false);
  const mods = useGameMods(() => props.game);

  const installed = () => isInstalled(props.game);
  const idleInstalled = () => props.game.status === "installed" || props.game.status === "update-available";
  const recommendedCount = () => {
    if (!installed()) return 0;
    return mods.view()?.recommended?.filter(isNotOn).length ?? 0;
  };
  const note = () => statusNote(props.game);

  onMount(() => {
    const onClick = (event: MouseEvent) => {
      if (!(event.target as Element | null)?.closest?.(".options")) setMenuOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setMenuOpen(false);
    };
    document.addEventListener("click", onClick);
    document.addEventListener("keydown", onKey);
    onCleanup(() => {
      document.removeEventListener("click", onClick);
      document.removeEventListener("keydown", onKey);
    });
  });

  const choose = (action: () => Promise<unknown> | void) => () => {
    setMenuOpen(false);
    const result = action();
    if (result) result.catch((err) => notify(errorText(err), true));
  };

  const menuItems = () => [
    { label: "Verify and repair", shown: true, enabled: idleInstalled(), act: () => api.verify(props.game.id) },
    { label: "Show in folder", shown: true, enabled: true, act: () => api.openFolder(props.game.id) },
    {
      label: "Open the mod manager",
      shown: props.game.hasModManager,
      enabled: true,
      act: () => api.openModManager(props.game.id),
    },
    { label: "Choose disc image…", shown: props.game.canChooseDisc, enabled: true, act: () => chooseDiscImage(props.game) },
  ];

  return (
    <section class="hero">
      <div class="hero-media">
        <Show when={props.game.id} keyed>
          {(id) => <HeroMedia id={id} comingSoon={props.game.comingSoon} />}
        </Show>
      </div>
      <div class="hero-shade" />
      <div class="hero-body">
        <p class="eyebrow">{props.game.origin}</p>
        <h1>{props.game.title}</h1>
        <p class="tagline">{props.game.tagline}</p>
        <div class="actions">
          <button
            type="button"
            class="btn btn-primary btn-big"
            disabled={!primaryEnabled(props.game)}
            onClick={() => reportFailure(api.primaryAction(props.game.id))}
          >
            {primaryLabel(props.game)}
          </button>
          <Show when={props.game.status === "update-available"}>
            <button type="button" class="btn btn-play" onClick={() => reportFailure(api.launch(props.game.id))}>
              Play
            </button>
          </Show>
          <Show when={installed()}>
            <div class="options">
              <button
                type="button"
                class="btn btn-icon"
                aria-label="Game options"
                aria-haspopup="menu"
                aria-expanded={menuOpen() ? "true" : "false"}
                onClick={() => setMenuOpen(!menuOpen())}
              >
                <DotsIcon />
              </button>
              <Show when={menuOpen()}>
                <div class="menu" role="menu">
                  <For each={menuItems()}>
                    {(item) => (
                      <Show when={item.shown}>
                        <button type="button" role="menuitem" disabled={!item.enabled} onClick={choose(item.act)}>
                          {item.label}
                        </button>
                      </Show>
                    )}
                  </For>
                  <hr />
                  <button
                    type="button"
                    role="menuitem"
                    class="danger"
                    disabled={!idleInstalled()}
                    onClick={choose(() => void setUninstallOpen(true))}
                  >
                    Uninstall…
                  </button>
                </div>
              </Show>
            </div>
          </Show>
          <Show when={recommendedCount() > 0 && props.game.status === "installed"}>
            <button type="button" class="btn btn-recommended" onClick={() => setRecommendedOpen(true)}>
              Recommended mods <span class="count">{recommendedCount()}</span>
            </button>
          </Show>
          <Show
            when={props.game.status === "busy"}
            fallback={
              <div class="version">
                <span>{versionText(props.game)}</span>
                <span class="version-note" classList={{ hot: note().hot }} title={props.game.remoteError ?? undefined}>
                  {note().text}
                </span>
              </div>
            }
          >
            <div class="progress">
              <div class="progress-label">
                <span>{props.game.busyLabel}</span>
                <span class="progress-detail">{props.game.busyDetail}</span>
                <span class="progress-value">{percentText(props.game.progress)}</span>
              </div>
              <div class="progress-row">
                <div class="progress-track" classList={{ indeterminate: props.game.progress === null }}>
                  <div class="progress-bar" style={{ width: `${(props.game.progress ?? 0) * 100}%` }} />
                </div>
                <Show when={props.game.cancellable}>
                  <button type="button" class="btn btn-small" onClick={() => reportFailure(api.cancel(props.game.id))}>
                    Cancel
                  </button>
                </Show>
              </div>
            </div>
          </Show>
        </div>
      </div>
      {/* The recommended-mods dialog joins here with the mods screens. */}
      <Show when={uninstallOpen()}>
        <UninstallDialog game={props.game} onClose={() => setUninstallOpen(false)} />
      </Show>
    </section>
  );
}

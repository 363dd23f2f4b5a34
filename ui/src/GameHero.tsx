import { createSignal, onCleanup, Show } from "solid-js";
import { api } from "./api";
import { barWidth, imagePath, isInstalled, percentText } from "./format";
import { recommendedCount } from "./modRules";
import { clipAddress, playableClip } from "./media";
import { useGameMods } from "./mods";
import { OptionsMenu } from "./OptionsMenu";
import { RecommendedDialog } from "./RecommendedDialog";
import { primaryEnabled, primaryLabel, statusNote, versionText } from "./status";
import { reportFailure } from "./toast";
import type { GameView } from "./types";
import { UninstallDialog } from "./UninstallDialog";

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

export function GameHero(props: { game: GameView }) {
  const [recommendedOpen, setRecommendedOpen] = createSignal(false);
  const [uninstallOpen, setUninstallOpen] = createSignal(false);
  const mods = useGameMods(() => props.game);

  const installed = () => isInstalled(props.game);
  const recommended = () => (installed() ? recommendedCount(mods.view()) : 0);
  const note = () => statusNote(props.game);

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
            <OptionsMenu game={props.game} onUninstall={() => setUninstallOpen(true)} />
          </Show>
          <Show when={recommended() > 0 && props.game.status === "installed"}>
            <button type="button" class="btn btn-recommended" onClick={() => setRecommendedOpen(true)}>
              Recommended mods <span class="count">{recommended()}</span>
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
                  <div class="progress-bar" style={{ width: barWidth(props.game.progress) }} />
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
      <Show when={recommendedOpen() && mods.view()}>
        {(view) => (
          <RecommendedDialog game={props.game} mods={view().recommended} onClose={() => setRecommendedOpen(false)} />
        )}
      </Show>
      <Show when={uninstallOpen()}>
        <UninstallDialog
          game={props.game}
          onClose={() => setUninstallOpen(false)}
          returnFocus={() => document.querySelector<HTMLElement>(".hero .options > button")}
        />
      </Show>
    </section>
  );
}

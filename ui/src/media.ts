// The hero's looping clip. The web view cannot stream video from the page's
// own scheme, so the clip is fetched once into a blob: address and played from there.

export interface ClipSource {
  url: string;
  type: string;
}

export const HERO_CLIPS: ClipSource[] = [
  { url: "/assets/images/hero-720.av1.webm", type: "video/webm; codecs=av01.0.08M.08" },
  { url: "/assets/images/hero-720.h264.mp4", type: "video/mp4" },
];

const blobs = new Map<string, Promise<string>>();

// The first clip the video element can play, or undefined.
export function playableClip(video: HTMLVideoElement, clips: ClipSource[] = HERO_CLIPS): ClipSource | undefined {
  return clips.find((clip) => video.canPlayType(clip.type) !== "");
}

export function clipAddress(clip: ClipSource): Promise<string> {
  let pending = blobs.get(clip.url);
  if (!pending) {
    pending = fetch(clip.url)
      .then((res) => {
        if (!res.ok) throw new Error(`cannot load ${clip.url}`);
        return res.blob();
      })
      .then((blob) => URL.createObjectURL(blob));
    // A failed fetch may be tried again by the next game.
    pending.catch(() => blobs.delete(clip.url));
    blobs.set(clip.url, pending);
  }
  return pending;
}

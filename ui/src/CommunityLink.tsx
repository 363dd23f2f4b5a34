// The link to the maker's community mods page, opened in the system browser.
import { communityModsUrl, siteName } from "./config";

export function CommunityLink(props: { short?: boolean }) {
  return (
    <a href={communityModsUrl} data-external>
      {props.short ? "Share yours ↗" : `Share yours on ${siteName}/mods ↗`}
    </a>
  );
}

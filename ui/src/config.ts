// The two page settings: the maker's web-site name and bug tracker, the same
// hosts the back end is built with.
export const siteName = "marrowvane.example.org";
export const siteUrl = `https://${siteName}`;
export const bugTrackerUrl = "https://bugs.marrowvane.example.org";
// The maker's community mods page.
export const communityModsUrl = `${siteUrl}/mods/`;

// The branding documents: appInfo names the product and its addresses, appResource holds the theme,
// window size, slides and captions. Re-branding means swapping branding/*.json and the pictures.
import appInfoText from './branding/appInfo.json?raw';
import appResourceText from './branding/appResource.json?raw';

// Selects the platform block of appInfo; on "mac" the window's own title bar is used.
export const PLATFORM = 'mac';

export function parseBranding(infoText, resourceText) {
  const appInfo = JSON.parse(infoText);
  const appResource = JSON.parse(resourceText);
  return { appInfo, appResource, theme: appResource.theme || 'blue' };
}

export const delivered = parseBranding(appInfoText, appResourceText);

// A truthy top-level field wins over the field of the same name in the platform block.
export function readAppInfo(appInfo, field, platform = PLATFORM) {
  return appInfo[field] || appInfo[platform]?.[field];
}

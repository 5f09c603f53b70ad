// The views the page shows, one per state of an installation attempt: getting the installation
// information, downloading, installing, and the attempt's outcome.
export const VIEW_STATES = Object.freeze({
  getInfo: 'getInfo',
  download: 'download',
  install: 'install',
  error: 'error',
  success: 'success',
});

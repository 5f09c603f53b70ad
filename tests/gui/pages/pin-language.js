// Run before the installer page's own script in installer-frame.html: the query's `lang` becomes
// the page's preferred language, as the web engine would report it.
const lang = new URLSearchParams(location.search).get('lang');
if (lang) Object.defineProperty(Navigator.prototype, 'language', { get: () => lang });

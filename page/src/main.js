// Page start: branding, theme and catalogue first, then the root component is mounted.
import { createApp } from 'vue';
import App from './App.vue';
import { delivered, readAppInfo } from './branding.js';
import { createCatalogue, deliveredTables, languageTag, textDirection } from './i18n.js';
import { loadTheme } from './themes/index.js';
import './style.css';

const { appInfo, appResource, theme } = delivered;
const catalogue = createCatalogue(deliveredTables(), navigator.language);

console.log('theme', theme);
loadTheme(theme);
// The language the texts are shown in, which decides the direction the views are laid out in.
const shown = catalogue.textLanguage();
document.documentElement.lang = languageTag(shown);
document.documentElement.dir = textDirection(shown);
document.title = catalogue.t('%{app} Installer', { app: readAppInfo(appInfo, 'name') });

createApp(App)
  .provide('appInfo', appInfo)
  .provide('appResource', appResource)
  .provide('theme', theme)
  .provide('catalogue', catalogue)
  .mount('#app');

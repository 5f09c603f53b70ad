// ESLint's and Vue's recommended rules for the page, its tests and its build scripts; layout is
// left to Prettier, whose conflicting rules are switched off last.
import js from '@eslint/js';
import prettier from 'eslint-config-prettier/flat';
import vue from 'eslint-plugin-vue';
import { defineConfig, globalIgnores } from 'eslint/config';
import globals from 'globals';

export default defineConfig([
  globalIgnores(['dist/', 'public/generated/', 'shots/out/']),
  js.configs.recommended,
  vue.configs['flat/recommended'],
  { languageOptions: { globals: globals.browser } },
  {
    files: ['scripts/**', 'shots/take.js', '*.config.js'],
    languageOptions: { globals: globals.node },
  },
  prettier,
]);

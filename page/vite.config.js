import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';

// The page is served by the installer from its own URI scheme, so every address stays
// root-absolute; pictures and fonts are made by scripts/assets.js into public/generated.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  publicDir: 'public/generated',
  build: {
    target: 'safari16',
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    environment: 'happy-dom',
    include: ['test/**/*.test.js'],
  },
});

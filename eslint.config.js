// Lint rules of the page and its tests (npm run lint). no-unsanitized keeps
// every value but a literal out of innerHTML, outerHTML, insertAdjacentHTML
// and document.write: outside text reaches the page as text. import/no-cycle
// keeps the page's modules in layers (see ui/app.js): an import that closes
// a loop, however long, fails the lint.
import js from '@eslint/js';
import importPlugin from 'eslint-plugin-import';
import noUnsanitized from 'eslint-plugin-no-unsanitized';

const browser = Object.fromEntries([
  'window', 'document', 'console', 'localStorage', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval',
  'requestAnimationFrame', 'cancelAnimationFrame', 'getComputedStyle', 'matchMedia', 'location', 'navigator',
  'Node', 'Element', 'HTMLElement', 'Event', 'KeyboardEvent', 'CSS', 'CSSStyleSheet', 'URL', 'structuredClone', 'queueMicrotask',
  'DataTransfer', 'DragEvent', 'File', 'TextEncoder',
].map((name) => [name, 'readonly']));

const node = Object.fromEntries([
  'process', 'console', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'URL', 'fetch', 'Buffer',
  'structuredClone', 'queueMicrotask', 'AbortSignal',
].map((name) => [name, 'readonly']));

export default [
  { ignores: ['node_modules/**', 'build*/**'] },
  js.configs.recommended,
  noUnsanitized.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2022, sourceType: 'module' },
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  {
    files: ['ui/**/*.js'],
    ignores: ['ui/**/*.test.mjs'],
    languageOptions: { globals: browser },
    plugins: { import: importPlugin },
    rules: {
      'import/no-cycle': 'error',
      // The page asks through its own question dialog, never the web view's.
      'no-restricted-globals': ['error', 'confirm', 'prompt'],
      'no-restricted-properties': ['error',
        { object: 'window', property: 'confirm' },
        { object: 'window', property: 'prompt' },
        { object: 'window', property: 'velk', message: 'Only ui/bridge.js talks to the program.' }],
    },
  },
  {
    files: ['ui/bridge.js'],
    rules: {
      'no-restricted-properties': ['error', { object: 'window', property: 'confirm' }, { object: 'window', property: 'prompt' }],
    },
  },
  {
    // Node tests, and the functions they send into the page.
    files: ['**/*.mjs', 'eslint.config.js'],
    languageOptions: { globals: { ...node, ...browser } },
  },
];

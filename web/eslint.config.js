import js from '@eslint/js';
import { defineConfig, globalIgnores } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default defineConfig([
  globalIgnores(['dist/', 'e2e/out/', 'media/out/', 'public/']),
  js.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    extends: [tseslint.configs.recommended],
  },
  // The rules of hooks only: the plugin's preset also brings the React Compiler's rules.
  {
    files: ['src/**/*.{ts,tsx}', 'test/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  { files: ['src/**/*.{ts,tsx}'], languageOptions: { globals: globals.browser } },
  // jsdom tests: the page's globals and Node's.
  { files: ['test/**/*.{ts,tsx}'], languageOptions: { globals: { ...globals.browser, ...globals.node } } },
  // Run by Node; what they hand to page.evaluate runs in Chromium.
  {
    files: ['e2e/**/*.{ts,mjs}', 'bench/**/*.mjs', 'media/*.mjs', '*.config.{js,ts}'],
    languageOptions: { globals: globals.node },
  },
]);

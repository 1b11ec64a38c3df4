// The chips' lint scope: the interface's rules, run with the interface's
// node_modules (node ../ui/node_modules/eslint/bin/eslint.js .).
import { lintConfig } from '../ui/tools/lint_config.js';

export default lintConfig(['**/*.{ts,tsx,js}']);

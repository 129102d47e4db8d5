// Entry of the page's browser tests for ctest: reports "skipped" (exit 77) while playwright-core
// is not installed here (npm ci --prefix web/tests), else runs the *.test.mjs files it is given
// (every one without arguments), one file at a time.

import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
if (!fs.existsSync(path.join(here, 'node_modules', 'playwright-core'))) {
  console.log('playwright-core is not installed: run `npm ci --prefix web/tests`; page tests skipped');
  process.exit(77);
}
const given = process.argv.slice(2);
const files = given.length > 0 ? given : fs.readdirSync(here).filter((name) => name.endsWith('.test.mjs')).sort();
const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], { cwd: here, stdio: 'inherit' });
process.exit(result.status ?? 1);

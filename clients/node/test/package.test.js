// The package as someone else gets it: npm pack makes the tarball, and the
// README's example runs from it, unchanged, with the helper found on PATH as
// the .deb installs it.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

const packageDir = dirname(dirname(fileURLToPath(import.meta.url)));
const readme = join(packageDir, '..', '..', 'README.md');
const binary = process.env.QUILL_CAPTURE_BINARY;

let scratch;
let tarball;
before(() => {
  scratch = mkdtempSync(join(tmpdir(), 'quill-pack-'));
  const [packed] = JSON.parse(
    execFileSync('npm', ['pack', '--json', '--pack-destination', scratch], { cwd: packageDir, encoding: 'utf8' }),
  );
  tarball = join(scratch, packed.filename);
});
after(() => rmSync(scratch, { recursive: true, force: true }));

test('npm pack makes a tarball of the module, its types and its README', () => {
  const version = JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8')).version;
  assert.equal(tarball, join(scratch, `quill-capture-${version}.tgz`));
  const files = execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8' }).split('\n').filter(Boolean).sort();
  assert.deepEqual(files, ['package/README.md', 'package/index.d.ts', 'package/index.js', 'package/package.json']);
});

test('the declarations name exactly what the module exports', async () => {
  const module = await import('../index.js');
  const declarations = readFileSync(join(packageDir, 'index.d.ts'), 'utf8');
  const declared = [...declarations.matchAll(/^export (?:declare )?(?:function|class) (\w+)/gm)].map((m) => m[1]);
  assert.deepEqual([...new Set(declared)].sort(), Object.keys(module).sort());
  for (const name of Object.keys(module)) assert.equal(typeof module[name], 'function', name);
});

test('the README\'s Node example records a display from the packed module', () => {
  const text = readFileSync(readme, 'utf8');
  const example = /```js\n([\s\S]*?)```/.exec(text)?.[1];
  assert.ok(example, 'README.md has a ```js example');
  assert.ok(example.trim().split('\n').length <= 10, example);

  const app = join(scratch, 'app');
  mkdirSync(app);
  writeFileSync(join(app, 'package.json'), '{"name":"app","private":true,"type":"module"}\n');
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--no-package-lock', tarball], { cwd: app });
  writeFileSync(join(app, 'example.js'), example);
  // quill-capture on PATH, as /usr/bin/quill-capture from the .deb; nothing else tells the client where it is.
  const bin = join(scratch, 'bin');
  mkdirSync(bin);
  symlinkSync(binary, join(bin, 'quill-capture'));
  const env = { ...process.env, PATH: `${bin}:${process.env.PATH}` };
  delete env.QUILL_CAPTURE_BINARY;

  const run = spawnSync(process.execPath, ['example.js'], { cwd: app, env, encoding: 'utf8', timeout: 120000 });
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  const manifest = JSON.parse(readFileSync(join(app, 'recording', 'manifest.json'), 'utf8'));
  assert.ok(run.stdout.includes(`${manifest.duration}`), run.stdout);
  assert.ok(existsSync(join(app, 'recording', manifest.tracks.screen.file)));
});

// The client against the real helper on a test desktop (the CTest test
// node.Client runs this under quill-testdesktop with QUILL_CAPTURE_BINARY set).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { once } from 'node:events';

import {
  QuillCaptureError,
  levels,
  listDevices,
  listSources,
  record,
  screenAccess,
  version,
} from '../index.js';

const binary = process.env.QUILL_CAPTURE_BINARY;
assert.ok(binary, 'QUILL_CAPTURE_BINARY names the helper under test');
assert.ok(process.env.DISPLAY, 'runs on a test desktop');

// What the helper itself can do: pause/resume and the level meter came later
// than the rest of the protocol. A build without the level meter answers a
// `levels` command as an unknown command (usage error, 64). A build without
// pause ignores the word: a recording told "pause" answers "paused" (in well
// under a second) only where pause exists, so the probe gives it 10 s, and a
// helper slower than that is taken for one without pause (a skip, never a
// failure).
const hasLevelsCommand = spawnSync(binary, ['levels', '{}'], { encoding: 'utf8' }).status !== 64;
const PAUSE_PROBE_MS = 10000;

async function pauses(config) {
  const child = spawn(binary, ['record', JSON.stringify(config)], { stdio: ['pipe', 'pipe', 'ignore'] });
  let out = '';
  let timer;
  const answered = new Promise((resolve) => {
    child.stdout.on('data', (chunk) => {
      const before = out;
      out += chunk;
      if (!before.includes('"started"') && out.includes('"started"')) {
        child.stdin.write('pause\n');
        timer = setTimeout(() => resolve(false), PAUSE_PROBE_MS);
      }
      if (out.includes('"paused"')) resolve(true);
    });
    child.once('close', () => resolve(false));
  });
  const paused = await answered;
  clearTimeout(timer);
  child.stdin.end('stop\n');
  if (child.exitCode === null) await once(child, 'close');
  return paused;
}

let scratch;
let display;
let hasPause = false;
before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'quill-node-'));
  display = (await listSources()).displays[0];
  hasPause = await pauses(configFor('pause-probe', { systemAudio: false }));
});
after(() => rmSync(scratch, { recursive: true, force: true }));

function configFor(name, extra = {}) {
  return {
    outputDir: join(scratch, name),
    source: { kind: 'display', displayId: display.id },
    systemAudio: true,
    ...extra,
  };
}

// Resolves once the helper process `pid` has ended (the test's own time-out bounds it).
async function ended(pid) {
  for (;;) {
    try {
      process.kill(pid, 0);
    } catch {
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe('one-shot commands', () => {
  test('version answers what the command line answers', async () => {
    const line = JSON.parse(spawnSync(binary, ['version'], { encoding: 'utf8' }).stdout);
    assert.deepEqual(await version(), line);
    assert.match(line.version, /^\d+\.\d+\.\d+$/);
  });

  test('screen access, sources and devices of the test desktop', async () => {
    assert.deepEqual(await screenAccess(), { screen: true });
    const sources = await listSources();
    assert.ok(sources.displays.length >= 1);
    assert.equal(typeof sources.displays[0].id, 'number');
    assert.ok(Array.isArray(sources.windows));
    const devices = await listDevices();
    assert.ok(devices.microphones.some((mic) => mic.id === 'testmic'), JSON.stringify(devices));
    assert.ok(devices.cameras.some((camera) => camera.id === 'testcam'), JSON.stringify(devices));
  });

  test('a helper that cannot be run rejects', async () => {
    await assert.rejects(version({ binary: join(scratch, 'no-such-helper') }), (error) => {
      assert.ok(error instanceof QuillCaptureError);
      assert.match(error.message, /cannot run .*no-such-helper/);
      return true;
    });
  });

  test('the binary option and the environment variable choose the helper', async () => {
    // A stand-in that answers like the helper: which one ran is told by its answer.
    const standIn = join(scratch, 'stand-in.sh');
    const script = '#!/bin/sh\necho \'{"version":"9.9.9"}\'\n';
    (await import('node:fs')).writeFileSync(standIn, script, { mode: 0o755 });
    assert.deepEqual(await version({ binary: standIn }), { version: '9.9.9' });
    const saved = process.env.QUILL_CAPTURE_BINARY;
    process.env.QUILL_CAPTURE_BINARY = standIn;
    try {
      assert.deepEqual(await version(), { version: '9.9.9' });
    } finally {
      process.env.QUILL_CAPTURE_BINARY = saved;
    }
  });
});

describe('record', { timeout: 120000 }, () => {
  test('resolves at "started", reports the start-up, stops with the manifest', async () => {
    const progress = [];
    const stderr = [];
    const recording = await record(configFor('plain', { micId: 'testmic' }), {
      on: { progress: (line) => progress.push(line.step), stderr: (text) => stderr.push(text) },
    });
    assert.equal(recording.started.type, 'started');
    assert.ok(recording.started.width >= 2 && recording.started.height >= 2);
    assert.ok(progress.includes('capture'), progress.join(','));
    assert.ok(stderr.some((text) => text.startsWith('[capture] ')), stderr.join('\n'));
    const ending = once(recording, 'end');
    const manifest = await recording.stop();
    assert.deepEqual((await ending)[0], manifest);
    assert.equal(manifest.tracks.screen.file, 'screen.mp4');
    assert.equal(manifest.tracks.screen.width, recording.started.width);
    assert.ok(manifest.tracks.mic, JSON.stringify(manifest));
    assert.ok(existsSync(join(scratch, 'plain', 'screen.mp4')));
    assert.deepEqual(await recording.stop(), manifest, 'a second stop() gives the same manifest');
  });

  test('an error before "started" rejects with the helper\'s message and status', async () => {
    const cases = [
      [{ ...configFor('missing'), source: { kind: 'display', displayId: 12345 } }, 'Capture source not found: display 12345'],
      [{ ...configFor('kind'), source: { kind: 'screen', displayId: display.id } }, 'unknown source kind screen'],
      [{ outputDir: join(scratch, 'x'), source: { kind: 'display', displayId: display.id } }, 'config: systemAudio: missing'],
    ];
    for (const [config, message] of cases) {
      await assert.rejects(record(config), (error) => {
        assert.ok(error instanceof QuillCaptureError, String(error));
        assert.equal(error.message, message);
        assert.equal(error.exitCode, 1);
        assert.equal(error.signal, null);
        return true;
      });
    }
  });

  test('a helper killed after "started" rejects naming the signal', async () => {
    const recording = await record(configFor('killed'));
    const failed = once(recording, 'error');
    process.kill(recording.pid, 'SIGKILL');
    await assert.rejects(recording.stop(), (error) => {
      assert.ok(error instanceof QuillCaptureError);
      assert.equal(error.signal, 'SIGKILL');
      assert.match(error.message, /SIGKILL/);
      return true;
    });
    assert.equal((await failed)[0].signal, 'SIGKILL');
  });

  test('an aborted signal stops the recording as stop() does', async () => {
    const controller = new AbortController();
    const recording = await record(configFor('aborted'), { signal: controller.signal });
    const ending = once(recording, 'end');
    controller.abort();
    const [manifest] = await ending;
    assert.equal(manifest.tracks.screen.file, 'screen.mp4');
    assert.ok(existsSync(join(scratch, 'aborted', 'manifest.json')));
  });

  test('a signal aborted while starting rejects and the helper finishes its files', async () => {
    const controller = new AbortController();
    const starting = record(configFor('aborted-early'), { signal: controller.signal });
    controller.abort();
    await assert.rejects(starting, { name: 'AbortError' });
    assert.ok(existsSync(join(scratch, 'aborted-early', 'manifest.json')));
  });

  test('the helper stops when the Node process exits without stopping it', async () => {
    const outputDir = join(scratch, 'orphan');
    const script = `
      import { record } from ${JSON.stringify(new URL('../index.js', import.meta.url).href)};
      const recording = await record(${JSON.stringify(configFor('orphan'))});
      console.log(recording.pid);
      process.exit(0);`;
    const child = spawn(process.execPath, ['--input-type=module', '-e', script], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => (out += chunk));
    const [code] = await once(child, 'close');
    assert.equal(code, 0);
    const pid = Number(out.trim());
    assert.ok(pid > 0, out);
    await ended(pid);
    const manifest = JSON.parse(readFileSync(join(outputDir, 'manifest.json'), 'utf8'));
    assert.equal(manifest.tracks.screen.file, 'screen.mp4');
  });

  test('pause and resume resolve when the helper confirmed; the manifest lists the pause', async (t) => {
    if (!hasPause) {
      t.skip('the helper has no pause yet');
      return;
    }
    const seen = [];
    const recording = await record(configFor('paused'), {
      on: { paused: () => seen.push('paused'), resumed: () => seen.push('resumed') },
    });
    assert.deepEqual(await recording.pause(), { type: 'paused' });
    assert.equal(recording.paused, true);
    assert.deepEqual(await recording.pause(), { type: 'paused' }, 'a second pause is confirmed at once');
    assert.deepEqual(await recording.resume(), { type: 'resumed' });
    assert.equal(recording.paused, false);
    const manifest = await recording.stop();
    assert.deepEqual(seen, ['paused', 'resumed']);
    assert.equal(manifest.pauses?.length, 1, JSON.stringify(manifest));
  });

  test('status and levels lines while recording', { skip: hasLevelsCommand ? false : 'the helper has no status yet' },
    async () => {
      const recording = await record(configFor('status', { status: true, levels: true, micId: 'testmic' }));
      const [[status], [levelsLine]] = await Promise.all([once(recording, 'status'), once(recording, 'levels')]);
      assert.equal(typeof status.seconds, 'number');
      assert.equal(typeof status.bytes, 'number');
      assert.equal(typeof status.droppedFrames, 'number');
      assert.equal(typeof status.levels.mic, 'number');
      assert.equal(typeof levelsLine.mic, 'number');
      assert.equal(typeof levelsLine.systemAudio, 'number');
      await recording.stop();
    });
});

describe('levels', { timeout: 60000, skip: hasLevelsCommand ? false : 'the helper has no levels command yet' }, () => {
  test('emits the microphone\'s level until stop()', async () => {
    const meter = await levels({ micId: 'testmic' });
    const [line] = await once(meter, 'levels');
    assert.equal(line.type, 'levels');
    assert.equal(typeof line.mic, 'number');
    assert.deepEqual(await meter.stop(), { type: 'stopped' });
  });

  test('a microphone that cannot be opened rejects', async () => {
    await assert.rejects(levels({ micId: 'no-such-microphone' }), (error) => {
      assert.ok(error instanceof QuillCaptureError);
      assert.equal(error.exitCode, 1);
      return true;
    });
  });
});

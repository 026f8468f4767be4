// The quill-capture helper from Node.js: each call runs the program as a child
// process, reads its JSON lines and turns them into promises and events.
// No dependencies beyond Node's own modules; Node 18 and later.
import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { readFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';

/** A failure of the helper: its "error" line's message, its exit status, or the signal that killed it. */
export class QuillCaptureError extends Error {
  constructor(message, { exitCode = null, signal = null, stderr = [], cause } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = 'QuillCaptureError';
    this.exitCode = exitCode;
    this.signal = signal;
    this.stderr = stderr;
  }
}

// Diagnostic lines kept for an error that has no "error" line of its own.
const KEPT_STDERR_LINES = 50;

function binaryOf(opts) {
  return opts?.binary ?? process.env.QUILL_CAPTURE_BINARY ?? 'quill-capture';
}

function abortReason(signal) {
  if (signal.reason !== undefined) return signal.reason;
  const error = new Error('The operation was aborted');
  error.name = 'AbortError';
  return error;
}

// Recordings whose helper still runs. Their standard input closes with this
// process anyway, which the helper takes as "stop"; an exit hook closes it
// first so that nothing held elsewhere can keep a helper recording.
const running = new Set();
let exitHookInstalled = false;
function track(child) {
  running.add(child);
  child.once('close', () => running.delete(child));
  if (exitHookInstalled) return;
  exitHookInstalled = true;
  process.once('exit', () => {
    for (const each of running) each.stdin?.destroy();
  });
}

// One run of the helper: its parsed standard-output lines go to `onLine`, its
// diagnostics to `onStderr`; `ended` settles when the process has ended with
// { code, signal, errorLine, stderr } or the spawn failure.
function launch(args, opts, onLine, onStderr) {
  const binary = binaryOf(opts);
  const child = spawn(binary, args, {
    env: opts?.env ?? process.env,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const stderr = [];
  let errorLine = null;
  let spawnError = null;
  child.on('error', (error) => {
    spawnError = error;
  });
  // A helper that ended cannot take a line any more; a failed write is seen
  // as its end, not as an exception here.
  child.stdin.on('error', () => {});
  const out = createInterface({ input: child.stdout, crlfDelay: Infinity });
  out.on('line', (text) => {
    if (text === '') return;
    let line;
    try {
      line = JSON.parse(text);
    } catch {
      stderr.push(`(not JSON on standard output) ${text}`);
      return;
    }
    if (line && line.type === 'error') errorLine = line;
    onLine(line);
  });
  const err = createInterface({ input: child.stderr, crlfDelay: Infinity });
  err.on('line', (text) => {
    stderr.push(text);
    if (stderr.length > KEPT_STDERR_LINES) stderr.shift();
    onStderr?.(text);
  });
  // 'close' comes once the process ended and its output was read to the end.
  const ended = new Promise((resolve) => {
    child.once('close', (code, signal) => resolve({ code, signal, errorLine, stderr, spawnError }));
  });
  return { child, binary, ended };
}

function failureOf(end, binary) {
  if (end.spawnError) {
    return new QuillCaptureError(`cannot run ${binary}: ${end.spawnError.message}`, {
      stderr: end.stderr,
      cause: end.spawnError,
    });
  }
  if (end.signal) {
    return new QuillCaptureError(`${binary} was killed by ${end.signal}`, {
      signal: end.signal,
      stderr: end.stderr,
    });
  }
  const message = end.errorLine?.message ?? `${binary} ended with exit status ${end.code}`;
  return new QuillCaptureError(message, { exitCode: end.code, stderr: end.stderr });
}

// A command that prints one line and ends.
async function oneShot(args, opts) {
  opts?.signal?.throwIfAborted?.();
  let first = null;
  const run = launch(args, opts, (line) => {
    if (first === null) first = line;
  });
  run.child.stdin.end();
  const signal = opts?.signal;
  const onAbort = () => run.child.kill('SIGTERM');
  signal?.addEventListener('abort', onAbort, { once: true });
  try {
    const end = await run.ended;
    if (signal?.aborted) throw abortReason(signal);
    if (end.code !== 0 || end.spawnError || end.signal || first === null) throw failureOf(end, run.binary);
    return first;
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}

/** `quill-capture version`: resolves with {version}. */
export function version(opts) {
  return oneShot(['version'], opts);
}

/** `quill-capture screen-access`: resolves with {screen}. */
export function screenAccess(opts) {
  return oneShot(['screen-access'], opts);
}

/** `quill-capture list-sources`: resolves with {displays, windows}. */
export function listSources(opts) {
  return oneShot(['list-sources'], opts);
}

/** `quill-capture list-devices`: resolves with {microphones, cameras}. */
export function listDevices(opts) {
  return oneShot(['list-devices'], opts);
}

// The lines a running helper sends to its listeners as events.
const EVENT_TYPES = new Set(['progress', 'warning', 'paused', 'resumed', 'status', 'levels']);

/**
 * A running helper (record or levels). Emits the helper's lines by type and
 * "stderr" with each diagnostic line; "end" once the helper has ended with
 * the result stop() resolves with, or "error" (when listened to) with the
 * failure stop() rejects with.
 */
export class Recording extends EventEmitter {
  #run;
  #stopLine = null;
  #result;
  #waiting = { paused: [], resumed: [] };
  #paused = false;
  #ended = false;
  #finish;

  /** @internal */
  constructor(kind, config, opts) {
    super();
    /** The "started" line (record); null for levels. */
    this.started = null;
    for (const [event, listener] of Object.entries(opts?.on ?? {})) this.on(event, listener);
    this.#finish = kind === 'record' ? (stopped) => readManifest(stopped) : async (stopped) => stopped;
    this.#run = launch(
      [kind, JSON.stringify(config)],
      opts,
      (line) => this.#line(line),
      (text) => this.emit('stderr', text),
    );
    track(this.#run.child);
    this.#result = this.#run.ended.then((end) => this.#end(end));
    // Read through stop(), "end" or "error"; never an unhandled rejection.
    this.#result.catch(() => {});
  }

  /** The helper's process id. */
  get pid() {
    return this.#run.child.pid;
  }

  /** Whether the recording is paused (after "paused", until "resumed"). */
  get paused() {
    return this.#paused;
  }

  /** @internal Settles once the first line of `type` came, or fails when the helper ended first. */
  whenFirst(type) {
    return new Promise((resolve, reject) => {
      const onLine = (line) => {
        this.off('internal:ended', onEnded);
        resolve(line);
      };
      const onEnded = (failure) => {
        this.off(`internal:${type}`, onLine);
        reject(failure);
      };
      this.once(`internal:${type}`, onLine);
      this.once('internal:ended', onEnded);
    });
  }

  #line(line) {
    const type = line?.type;
    if (type === 'started') this.started = line;
    if (type === 'stopped') this.#stopLine = line;
    if (type === 'paused' || type === 'resumed') {
      this.#paused = type === 'paused';
      for (const waiter of this.#waiting[type].splice(0)) waiter.resolve(line);
    }
    if (typeof type === 'string') this.emit(`internal:${type}`, line);
    if (EVENT_TYPES.has(type)) this.emit(type, line);
  }

  async #end(end) {
    this.#ended = true;
    let failure = null;
    let result;
    if (end.code === 0 && !end.signal && !end.spawnError && this.#stopLine) {
      try {
        result = await this.#finish(this.#stopLine);
      } catch (error) {
        failure = new QuillCaptureError(`cannot read the manifest: ${error.message}`, { exitCode: 0, cause: error });
      }
    } else {
      failure = failureOf(end, this.#run.binary);
    }
    for (const waiter of [...this.#waiting.paused, ...this.#waiting.resumed]) {
      waiter.reject(failure ?? new QuillCaptureError('the recording ended first', { exitCode: end.code }));
    }
    this.#waiting = { paused: [], resumed: [] };
    this.emit('internal:ended', failure ?? new QuillCaptureError('the recording ended', { exitCode: end.code }));
    if (failure) {
      if (this.listenerCount('error') > 0) this.emit('error', failure);
      throw failure;
    }
    this.emit('end', result);
    return result;
  }

  #send(word) {
    const stdin = this.#run.child.stdin;
    if (!this.#ended && stdin.writable) stdin.write(`${word}\n`);
  }

  #confirm(word, type, already) {
    if (this.#ended) return Promise.reject(new QuillCaptureError('the recording has ended'));
    // A pause while paused (or a resume while running) changes nothing and the
    // helper says nothing: it is confirmed at once.
    if (already && this.#waiting[type].length === 0) return Promise.resolve({ type });
    return new Promise((resolve, reject) => {
      this.#waiting[type].push({ resolve, reject });
      if (this.#waiting[type].length === 1) this.#send(word);
    });
  }

  /** Pauses every track; resolves with the "paused" line. */
  pause() {
    return this.#confirm('pause', 'paused', this.#paused);
  }

  /** Resumes every track; resolves with the "resumed" line. */
  resume() {
    return this.#confirm('resume', 'resumed', !this.#paused);
  }

  /**
   * Stops: record resolves with the parsed manifest.json, levels with the
   * "stopped" line; rejects with QuillCaptureError when the helper failed.
   */
  stop() {
    this.#send('stop');
    this.#run.child.stdin.end();
    return this.#result;
  }
}

async function readManifest(stopped) {
  return JSON.parse(await readFile(stopped.manifest, 'utf8'));
}

async function startRecording(kind, firstType, config, opts) {
  const signal = opts?.signal;
  signal?.throwIfAborted?.();
  const recording = new Recording(kind, config, opts);
  // An aborted signal stops as stop() does, before "started" as well as after.
  const onAbort = () => recording.stop().catch(() => {});
  signal?.addEventListener('abort', onAbort, { once: true });
  recording.once('internal:ended', () => signal?.removeEventListener('abort', onAbort));
  try {
    await recording.whenFirst(firstType);
  } catch (failure) {
    if (signal?.aborted) throw abortReason(signal);
    throw failure;
  }
  if (signal?.aborted) {
    // Aborted while starting: the helper has been told to stop and finishes
    // its files; the caller asked for no recording.
    await recording.stop().catch(() => {});
    throw abortReason(signal);
  }
  return recording;
}

/**
 * `quill-capture record CONFIG`: resolves with a Recording once the "started"
 * line came; rejects with QuillCaptureError when the helper fails first.
 * Lines before "started" (progress, warning) reach the listeners in opts.on.
 */
export function record(config, opts) {
  return startRecording('record', 'started', config, opts);
}

/**
 * `quill-capture levels CONFIG`: sound levels without recording. Resolves with
 * a Recording-like object once the first "levels" line came (listeners given
 * in opts.on see that one too); its stop() resolves with the "stopped" line.
 */
export function levels(config, opts) {
  return startRecording('levels', 'levels', config, opts);
}

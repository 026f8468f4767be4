// Types of the quill-capture client: the helper's protocol, as the JSON
// Schemas in /usr/share/quill-capture/schema/ describe it.
import { EventEmitter } from 'node:events';

/** Options of every call. */
export interface Options {
  /** The helper to run: default the QUILL_CAPTURE_BINARY environment variable, then `quill-capture` on PATH. */
  binary?: string;
  /** The helper's environment (default process.env); it needs the desktop session's variables. */
  env?: NodeJS.ProcessEnv;
  /** Aborting stops a recording as stop() does (a one-shot command is ended) and rejects with the reason. */
  signal?: AbortSignal;
}

/** A rectangle in points of the global display space. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface VersionResult {
  version: string;
}

export interface ScreenAccessResult {
  screen: boolean;
}

export interface DisplayInfo {
  id: number;
  name: string;
  frame: Rect;
  scale: number;
}

export interface WindowInfo {
  id: number;
  title: string;
  app: string;
  bundleId: string;
  pid: number;
  frame: Rect;
}

export interface SourcesResult {
  displays: DisplayInfo[];
  /** Always empty on Wayland. */
  windows: WindowInfo[];
}

export interface DeviceInfo {
  id: string;
  name: string;
}

export interface DevicesResult {
  microphones: DeviceInfo[];
  cameras: DeviceInfo[];
}

export type Source =
  | { kind: 'display'; displayId: number }
  /** On Wayland windowId may be left out: the desktop's dialog chooses. */
  | { kind: 'window'; windowId?: number }
  | { kind: 'area'; displayId: number; rect: Rect };

/** The configuration of `record` (schema/record-config.schema.json). */
export interface RecordConfig {
  outputDir: string;
  source: Source;
  systemAudio: boolean;
  /** Held within 15..120; default 60. */
  fps?: number;
  /** Longest side of the video in pixels; default 3840. */
  maxWidth?: number;
  micId?: string;
  cameraId?: string;
  excludePid?: number;
  /** Wayland: the restoreToken of an earlier "started" line. */
  restoreToken?: string;
  /** A "status" line once a second. */
  status?: boolean;
  /** A "levels" line ten times a second. */
  levels?: boolean;
}

/** The configuration of `levels`: at least a microphone or systemAudio true. */
export interface LevelsConfig {
  micId?: string;
  systemAudio?: boolean;
}

export interface ProgressLine {
  type: 'progress';
  step: string;
}
export interface WarningLine {
  type: 'warning';
  message: string;
}
export interface StartedLine {
  type: 'started';
  width: number;
  height: number;
  restoreToken?: string;
}
export interface PausedLine {
  type: 'paused';
}
export interface ResumedLine {
  type: 'resumed';
}
/** Peak levels in dBFS (0 full scale, -100 silence) of the sound being measured. */
export interface Levels {
  systemAudio?: number;
  mic?: number;
}
export interface StatusLine {
  type: 'status';
  seconds: number;
  bytes: number;
  droppedFrames: number;
  levels: Levels;
}
export interface LevelsLine extends Levels {
  type: 'levels';
}
export interface StoppedLine {
  type: 'stopped';
  /** record only: the path of manifest.json. */
  manifest?: string;
}

export interface TrackRef {
  file: string;
  /** Seconds from sessionStart to the first sample. */
  offset: number;
  width?: number;
  height?: number;
}

/** manifest.json (schema/manifest.schema.json). */
export interface Manifest {
  version: 1;
  createdAt: string;
  source: { kind: 'display' | 'window' | 'area'; name?: string; frame: Rect; scale: number };
  /** Seconds, pauses left out. */
  duration: number;
  /** The common start time on the host clock (CLOCK_MONOTONIC seconds). */
  sessionStart: number;
  tracks: { screen: TrackRef; systemAudio?: TrackRef; mic?: TrackRef; webcam?: TrackRef };
  events: 'events.json';
  webcamPosition?: { x: number; y: number };
  /** Where each pause was cut (recording time line) and how long it was (host seconds). */
  pauses?: { at: number; length: number }[];
}

/** The helper failed: `message` is its error line's message. */
export class QuillCaptureError extends Error {
  name: 'QuillCaptureError';
  /** The helper's exit status (1 a failure, 64 a wrong command line); null when it did not exit by itself. */
  exitCode: number | null;
  /** The signal that killed the helper, e.g. 'SIGKILL'; null otherwise. */
  signal: NodeJS.Signals | null;
  /** The helper's last diagnostic lines. */
  stderr: string[];
}

export interface RecordingEvents<Result> {
  progress: [line: ProgressLine];
  warning: [line: WarningLine];
  paused: [line: PausedLine];
  resumed: [line: ResumedLine];
  status: [line: StatusLine];
  levels: [line: LevelsLine];
  /** Each diagnostic line of the helper's standard error. */
  stderr: [text: string];
  /** The helper ended well, with what stop() resolves with. */
  end: [result: Result];
  /** The helper failed after it started (only emitted when listened to; stop() rejects too). */
  error: [error: QuillCaptureError];
}

type Listeners<Result> = { [E in keyof RecordingEvents<Result>]?: (...args: RecordingEvents<Result>[E]) => void };

export interface RecordOptions extends Options {
  /** Listeners attached before the helper starts, so they see the lines before "started" too. */
  on?: Listeners<Manifest>;
}

export interface LevelsOptions extends Options {
  on?: Listeners<StoppedLine>;
}

/** A running helper. */
export class Recording<Result = Manifest> extends EventEmitter {
  /** The "started" line; null for a level meter. */
  readonly started: StartedLine | null;
  /** The helper's process id. */
  readonly pid: number | undefined;
  /** Whether the recording is paused. */
  readonly paused: boolean;
  on<E extends keyof RecordingEvents<Result>>(event: E, listener: (...args: RecordingEvents<Result>[E]) => void): this;
  once<E extends keyof RecordingEvents<Result>>(event: E, listener: (...args: RecordingEvents<Result>[E]) => void): this;
  off<E extends keyof RecordingEvents<Result>>(event: E, listener: (...args: RecordingEvents<Result>[E]) => void): this;
  /** Resolves when the helper confirmed with "paused" (at once when already paused). */
  pause(): Promise<PausedLine>;
  /** Resolves when the helper confirmed with "resumed" (at once when not paused). */
  resume(): Promise<ResumedLine>;
  /** Stops and resolves with the parsed manifest.json (levels: the "stopped" line). */
  stop(): Promise<Result>;
}

/** A level meter: emits "levels" ten times a second until stop(). */
export type LevelMeter = Recording<StoppedLine>;

export function version(opts?: Options): Promise<VersionResult>;
export function screenAccess(opts?: Options): Promise<ScreenAccessResult>;
export function listSources(opts?: Options): Promise<SourcesResult>;
export function listDevices(opts?: Options): Promise<DevicesResult>;
/** Resolves once the "started" line came. */
export function record(config: RecordConfig, opts?: RecordOptions): Promise<Recording<Manifest>>;
/** Resolves once the first "levels" line came. */
export function levels(config: LevelsConfig, opts?: LevelsOptions): Promise<LevelMeter>;

/*
 * Holds the fixed text that the command line prints for help and for the version.
 */
#include "app/Usage.h"

#include "app/CommandLine.h"

namespace quill {

// The raw string is returned exactly as written, indentation and final newline included. It names
// the program, lists each command with the JSON line it prints, and lists each record and levels
// key, with * marking the required ones. It also gives the output line types, the three words read
// on standard input and the exit statuses 0, 1 and 64. Editing a key, line type or status here
// changes only the printed text; the code that parses the configuration and writes the lines is
// unaffected, so the two have to be kept in step by hand.
std::string usageText() {
    return R"(Usage: quill-capture COMMAND [CONFIG]
       quill-capture --help | -h | --version

A screen-recording helper for a host application: it writes one JSON object
per line on standard output, diagnostics on standard error ("[capture] ...").

Commands:
  list-sources         {"displays":[{"id","name","frame","scale"}...],
                        "windows":[{"id","title","app","bundleId","pid",
                                    "frame"}...]}
  list-devices         {"microphones":[{"id","name"}...],
                        "cameras":[{"id","name"}...]}
  screen-access        {"screen":true} or {"screen":false}
  version              {"version":"X.Y.Z"}
  record CONFIG        records until "stop"; lines: progress, warning, started,
                       paused, resumed, status, levels, then stopped or error
  levels CONFIG        sound levels without recording, until "stop"; lines:
                       levels, then stopped or error

record CONFIG (one JSON object; * = required):
  outputDir*     string   directory for the files (made when missing)
  source*        object   {"kind":"display","displayId":N}
                          {"kind":"window","windowId":N} (on Wayland without
                          windowId: the desktop's dialog chooses)
                          {"kind":"area","displayId":N,
                           "rect":{"x","y","width","height"}} (points)
  systemAudio*   boolean  record the computer's sound (system.m4a)
  fps            integer  frames per second, held within 15..120 (default 60)
  maxWidth       integer  longest side of the video in pixels (default 3840)
  micId          string   microphone to record (mic.m4a), from list-devices
  cameraId       string   camera to record (webcam.mp4), from list-devices
  excludePid     integer  leave this process's windows out of the picture
  restoreToken   string   screen-cast permission from an earlier "started" line
  status         boolean  a "status" line once a second
  levels         boolean  a "levels" line ten times a second

levels CONFIG (at least one of):
  micId          string   microphone to measure
  systemAudio    boolean  measure the computer's sound

Output lines ("type"):
  progress {"step"}                 a start-up step
  warning {"message"}               going on with less than was asked for
  started {"width","height"[,"restoreToken"]}
  paused, resumed                   after "pause" / "resume" took effect
  status {"seconds","bytes","droppedFrames","levels"}
  levels {["systemAudio"],["mic"]}  peak dBFS of the last 100 ms
  stopped {"manifest"}              record: the manifest's path; levels: no key
  error {"message"}                 the command failed

Standard input (one word a line):
  stop      finish the files and end (end of input does the same)
  pause     stop taking material; the pause is cut from every file
  resume    go on after a pause

Exit status:
  0    done
  1    the command failed (one "error" line)
  64   misuse of the command line (one "error" line)

See quill-capture(1) for the files, the manifest and the details.
)";
}

// kVersion comes from CommandLine.h. The result ends with a newline, in the form "quill-capture
// X.Y.Z\n".
std::string versionText() { return std::string("quill-capture ") + kVersion + "\n"; }

}  // namespace quill

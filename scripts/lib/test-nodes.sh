# shellcheck shell=bash
# Sourced by the test desktops' scripts once pipewire-pulse answers (PULSE_SERVER set): makes the
# test sink "testsink" (default sink), the microphone "testmic" (default source; it hears what is
# played into the sink "micfeed") and the test-pattern camera "testcam", and waits until each is
# there. Needs wait_until from the sourcing script.
make_test_nodes() {
  pw-cli create-node spa-node-factory '{ factory.name=videotestsrc library.name=videotestsrc/libspa-videotestsrc node.name=testcam node.description=TestCam media.class=Video/Source media.role=Camera object.linger=true }' >/dev/null
  pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=testsink node.description=TestSink media.class=Audio/Sink audio.position=[FL FR] object.linger=true }' >/dev/null
  pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=micfeed node.description=MicFeed media.class=Audio/Sink audio.position=[FL FR] object.linger=true }' >/dev/null
  wait_until 10 "the test nodes" pipewire test_nodes_ready
  wait_until 10 "the microphone feed" pipewire-pulse test_mic_ready
  wait_until 10 "the test sink" pipewire-pulse pactl set-default-sink testsink
  wait_until 10 "the test microphone" pipewire-pulse pactl set-default-source testmic
}
test_nodes_ready() {
  local nodes n
  nodes=$(pw-cli ls Node) || return 1
  for n in testcam testsink micfeed; do grep -q "node.name = \"$n\"" <<<"$nodes" || return 1; done
}
test_mic_ready() {
  local sources
  sources=$(pactl list short sources | awk '{print $2}') || return 1
  grep -qx testmic <<<"$sources" && return 0
  grep -qx micfeed.monitor <<<"$sources" || return 1
  pactl load-module module-remap-source source_name=testmic master=micfeed.monitor \
    source_properties=device.description=TestMic >/dev/null
  return 1
}

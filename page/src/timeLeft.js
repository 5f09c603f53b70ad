// The time left of a download, estimated from (time, bytes done) samples taken while it runs. The
// unattended mode's `seconds_left` follows the same rule, so both say the same thing:
//   - the speed is an exponential moving average of the measured rate, weighted by the real time
//     between samples (time constant 5 s), started by the first rate measured;
//   - the time left is the bytes still to come over that speed, rounded up to whole seconds;
//   - it is given only after 5 s of downloading, with a speed above 0, a byte in the last 3 s
//     (else the connection counts as lost) and a speed that changed by less than 25 % over the
//     last 2 s; otherwise there is none (null).
// A download attempt that starts its bytes over (a digest mismatch) shows as fewer bytes done:
// the count restarts from there, and the interval measures no rate.

export const TIME_LEFT_RULE = Object.freeze({
  smoothingMs: 5000,
  warmUpMs: 5000,
  lostAfterMs: 3000,
  stableOverMs: 2000,
  stableChange: 0.25,
});

export function createTimeLeft(rule = TIME_LEFT_RULE) {
  let startedAt = null; // time of the first sample
  let previous = null; // { at, done }: where the next rate is measured from
  let latest = 0; // bytes done at the latest sample
  let total = 0;
  let speed = null; // bytes per second
  let lastByteAt = null;
  // (at, speed) after every change of the speed, from the last one at least stableOverMs old.
  const speeds = [];

  // A sample at `at` ms: `done` of `totalBytes` bytes.
  function sample(at, done, totalBytes) {
    total = totalBytes;
    if (previous === null) {
      startedAt = at;
      lastByteAt = at;
      previous = { at, done };
      latest = done;
      return;
    }
    if (done < latest) {
      previous = { at, done };
      latest = done;
      return;
    }
    if (done > latest) lastByteAt = at;
    latest = done;
    const elapsed = at - previous.at;
    if (elapsed <= 0) return; // the same instant: its bytes count towards the next interval
    const rate = ((done - previous.done) * 1000) / elapsed;
    if (speed === null) speed = rate;
    else speed += (1 - Math.exp(-elapsed / rule.smoothingMs)) * (rate - speed);
    previous = { at, done };
    speeds.push({ at, speed });
    while (speeds.length > 1 && speeds[1].at <= at - rule.stableOverMs) speeds.shift();
  }

  // Whether, at `now`, no byte has come for so long that the connection counts as lost.
  function connectionLost(now) {
    return lastByteAt !== null && now - lastByteAt >= rule.lostAfterMs;
  }

  // When the connection counts as lost if no byte comes before then; null before the first sample.
  function lostAt() {
    return lastByteAt === null ? null : lastByteAt + rule.lostAfterMs;
  }

  // The speed as it stood `rule.stableOverMs` before `now`, or null when it was not yet measured.
  function speedBefore(now) {
    let found = null;
    for (const entry of speeds) {
      if (entry.at > now - rule.stableOverMs) break;
      found = entry.speed;
    }
    return found;
  }

  // The whole seconds left at `now`, or null when the rule gives none.
  function secondsLeft(now) {
    if (startedAt === null || now - startedAt < rule.warmUpMs) return null;
    if (!(speed > 0) || connectionLost(now)) return null;
    const before = speedBefore(now);
    if (before === null || !(Math.abs(speed - before) < rule.stableChange * before)) return null;
    return Math.ceil(Math.max(0, total - latest) / speed);
  }

  return { sample, secondsLeft, connectionLost, lostAt };
}

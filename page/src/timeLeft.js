// The time left of a download, from (time, bytes done, speed) samples taken while it runs. The
// speed is the one the native progress reporter measured (the bytes that arrived over the last
// 3 s of wall time), so the speed shown and the time left agree. The unattended mode's
// `seconds_left` follows the same rule, so both say the same thing:
//   - the time left is the bytes still to come over the speed, rounded up to whole seconds;
//   - it is given only after 2 s of downloading, with a speed above 0, a byte in the last 3 s
//     (else the connection counts as lost) and a speed that changed by less than 25 % over the
//     last second; otherwise there is none (null).
// A download attempt that starts its bytes over (a digest mismatch) shows as fewer bytes done:
// the bytes still to come grow by as much.

export const TIME_LEFT_RULE = Object.freeze({
  warmUpMs: 2000,
  lostAfterMs: 3000,
  stableOverMs: 1000,
  stableChange: 0.25,
});

export function createTimeLeft(rule = TIME_LEFT_RULE) {
  let startedAt = null; // time of the first sample
  let latest = 0; // bytes done at the latest sample
  let total = 0;
  let speed = null; // bytes per second
  let lastByteAt = null;
  // (at, speed) of every known speed, from the last one at least stableOverMs old.
  const speeds = [];

  // A sample at `at` ms: `done` of `totalBytes` bytes at `bytesPerSecond` (null when unknown).
  function sample(at, done, totalBytes, bytesPerSecond) {
    total = totalBytes;
    if (startedAt === null) {
      startedAt = at;
      lastByteAt = at;
    } else if (done > latest) {
      lastByteAt = at;
    }
    latest = done;
    speed = typeof bytesPerSecond === 'number' ? bytesPerSecond : null;
    if (speed === null) return;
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

  // The latest speed, or null.
  function bytesPerSecond() {
    return speed;
  }

  return { sample, secondsLeft, connectionLost, lostAt, bytesPerSecond };
}

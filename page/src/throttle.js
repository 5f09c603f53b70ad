// Runs fn at most once per `wait` ms: the first call of a quiet period at once, the latest of the
// calls made inside the interval when it ends. held() gives the arguments of the call waiting for
// the interval's end (null when none is); cancel() drops it, ends the interval and returns the
// dropped call's arguments.
export function throttle(fn, wait) {
  let timer = null;
  let held = null;

  function intervalEnded() {
    timer = null;
    if (!held) return;
    const args = held;
    held = null;
    run(args);
  }

  function run(args) {
    timer = setTimeout(intervalEnded, wait);
    fn(...args);
  }

  function throttled(...args) {
    if (timer) held = args;
    else run(args);
  }

  throttled.held = () => held;

  throttled.cancel = () => {
    const dropped = held;
    clearTimeout(timer);
    timer = null;
    held = null;
    return dropped;
  };
  return throttled;
}

// Average download rate since `startedAt`, as shown beside the status line: two decimals, KB/s,
// switching to MB/s above 1000 KB/s.
export function formatSpeed(bytes, startedAt, now) {
  const seconds = (now - startedAt) / 1000;
  let rate = bytes / 1024 / seconds;
  let unit = 'KB/s';
  if (rate > 1000) {
    rate /= 1024;
    unit = 'MB/s';
  }
  return `${rate.toFixed(2)} ${unit}`;
}

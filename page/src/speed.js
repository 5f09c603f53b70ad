// A download speed as shown beside the status line, in the language's own digits and separators:
// decimal units (1 kB = 1,000 bytes, 1 MB = 1,000,000 bytes), as the disk space to free and the
// unattended mode's output count: whole kilobytes a second below a megabyte a second, megabytes
// with two decimals from there ("512 kB/s", "1.44 MB/s", in German "1,44 MB/s").
const MEGABYTE = 1e6;

export function formatSpeed(bytesPerSecond, locale) {
  const megabytes = bytesPerSecond >= MEGABYTE - 500;
  return new Intl.NumberFormat(locale, {
    style: 'unit',
    unit: megabytes ? 'megabyte-per-second' : 'kilobyte-per-second',
    unitDisplay: 'short',
    minimumFractionDigits: megabytes ? 2 : 0,
    maximumFractionDigits: megabytes ? 2 : 0,
  }).format(megabytes ? bytesPerSecond / MEGABYTE : bytesPerSecond / 1000);
}

// Amounts in the words and digits of the user's language, through the engine's Intl data: a
// time left as people say it ("about 2 minutes", "less than a minute") and an amount of disk
// space to free. `locale` is a language tag such as "de" or "pt-BR".

const MINUTE = 60;
// Past an hour the minutes are given to the nearest five, past ten hours not at all: a download
// that long cannot be foretold to the minute.
const MINUTE_STEP_PAST_AN_HOUR = 5;
const HOURS_WITHOUT_MINUTES = 10;

function unit(locale, name, value) {
  return new Intl.NumberFormat(locale, { style: 'unit', unit: name, unitDisplay: 'long' }).format(
    value,
  );
}

// The rounded duration of `seconds` (at least a minute) as text: "2 minutes", "1 hour, 25
// minutes".
function duration(seconds, locale) {
  let minutes = Math.max(1, Math.round(seconds / MINUTE));
  if (minutes < 60) return unit(locale, 'minute', minutes);
  minutes = Math.round(minutes / MINUTE_STEP_PAST_AN_HOUR) * MINUTE_STEP_PAST_AN_HOUR;
  const hours = Math.floor(minutes / 60);
  const rest = hours >= HOURS_WITHOUT_MINUTES ? 0 : minutes % 60;
  if (rest === 0) return unit(locale, 'hour', hours);
  return new Intl.ListFormat(locale, { type: 'unit', style: 'long' }).format([
    unit(locale, 'hour', hours),
    unit(locale, 'minute', rest),
  ]);
}

// The time-left line for `seconds` left; t is the message lookup.
export function timeLeftText(seconds, t, locale) {
  if (seconds < MINUTE) return t('Less than a minute left');
  return t('About %{time} left', { time: duration(seconds, locale) });
}

// `bytes` of disk space, rounded up so that freeing the amount shown is always enough: whole
// megabytes below a gigabyte, tenths of a gigabyte above (decimal units, as disks are sold and
// as the system's file manager counts).
export function spaceText(bytes, locale) {
  const megabytes = Math.max(1, Math.ceil(bytes / 1e6));
  if (megabytes < 1000) {
    return new Intl.NumberFormat(locale, {
      style: 'unit',
      unit: 'megabyte',
      unitDisplay: 'short',
    }).format(megabytes);
  }
  return new Intl.NumberFormat(locale, {
    style: 'unit',
    unit: 'gigabyte',
    unitDisplay: 'short',
    maximumFractionDigits: 1,
  }).format(Math.ceil(bytes / 1e8) / 10);
}

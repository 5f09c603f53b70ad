// What the error view says about a failed installation. The native side names the kind of
// failure beside its own text; for each kind a user can meet there is a short title saying what
// happened and one sentence saying the one thing to do, in the user's language. The native text
// stays available, as the log shows it, for support. A failure without a kind (an older native
// side, or a call that failed before any installation ran) shows its text through the catalogue,
// as it always did.
import { spaceText } from './amounts.js';
import { escapedText } from './escapedText.js';

// Keys of the catalogue, which are the English texts.
const KIND_TEXTS = {
  busy: {
    title: 'Another installation of %{app} is running',
    advice: 'Wait for it to finish.',
  },
  unreachable: {
    title: "Can't reach the download server",
    advice: 'Check your internet connection, then press Retry.',
  },
  host_error: {
    title: 'The download server is having problems',
    advice: 'Wait a few minutes, then press Retry.',
  },
  bad_feed: {
    title: "The release information can't be read",
    advice: 'This is a problem on our side. Please try again later.',
  },
  untrusted: {
    title: "The download couldn't be verified",
    advice: 'Nothing was installed, for your safety. Try again later or on another network.',
  },
  damaged: {
    title: 'The download was damaged',
    advice: 'Press Retry to download it again. If it happens again, try another network.',
  },
  no_space: {
    title: 'Not enough disk space',
    advice: 'Free up some space on the disk holding your home folder, then press Retry.',
  },
  bad_archive: {
    title: "The downloaded package can't be unpacked",
    advice: 'Press Retry to download it again. If that fails too, please try again later.',
  },
  denied: {
    title: 'No permission to install',
    advice:
      'Allow the installer to make changes when asked, or use an administrator account, then press Retry.',
  },
  // The network stands between the user and the download: a sign-in page (a hotel's or an
  // airport's Wi-Fi) or a proxy that wants a login. Waiting fixes neither; the user or the
  // network's administrator can.
  sign_in: {
    title: 'Your network needs you to sign in',
    advice: 'Open any web page in your browser to sign in to the network, then press Retry.',
  },
  proxy_login: {
    title: 'Your network needs a proxy login',
    advice: 'Ask your network administrator for access, then press Retry.',
  },
  // Also what an interruption, or a kind this page does not know, says: the window offers no way
  // to interrupt an installation, and a new kind is best met as a fault of ours.
  internal: {
    title: 'Something went wrong',
    advice: 'Press Retry. If it happens again, restart your computer and try once more.',
  },
};
const NO_SPACE_WITH_SIZE =
  'Free up %{size} on the disk holding your home folder, then press Retry.';

// The texts of the catalogue that this module shows, for the catalogue's own checks.
export const FAILURE_KEYS = [
  ...Object.values(KIND_TEXTS).flatMap(({ title, advice }) => [title, advice]),
  NO_SPACE_WITH_SIZE,
];

// failure: { message, kind, spaceNeeded } as the finished event carried them (kind and
// spaceNeeded null when absent); t: the message lookup; app: the product name; locale: the
// language tag the texts are in. Gives { title, advice, details }; title and details are empty
// for a failure without a kind.
export function failureMessage({ message, kind, spaceNeeded }, { t, app, locale }) {
  if (!kind) return { title: '', advice: t(message ?? ''), details: '' };
  const texts = KIND_TEXTS[kind] ?? KIND_TEXTS.internal;
  const advice =
    kind === 'no_space' && spaceNeeded > 0
      ? t(NO_SPACE_WITH_SIZE, { size: spaceText(spaceNeeded, locale) })
      : t(texts.advice, { app });
  return {
    title: t(texts.title, { app }),
    advice,
    details: escapedText(message ?? ''),
  };
}

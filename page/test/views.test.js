import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import { Swiper } from 'swiper/vue';
import InstallBanner from '../src/components/InstallBanner.vue';
import InstallStatus from '../src/components/InstallStatus.vue';
import { delivered } from '../src/branding.js';
import { createCatalogue, deliveredTables } from '../src/i18n.js';

const slides = delivered.appResource.swiper;
// Every prop the views are always given, for a test to override.
const BANNER_PROPS = { progressType: 'getInfo', msg: '', swiperList: slides };
const STATUS_PROPS = { progressType: 'getInfo', installInfo: '', progress: 0, downloadSpeed: '' };
let wrapper;

function mountView(
  component,
  props,
  { theme = 'blue', captions = true, reducedMotion = false } = {},
) {
  vi.spyOn(window, 'matchMedia').mockImplementation((query) => ({
    matches: reducedMotion && query.includes('prefers-reduced-motion'),
    media: query,
    addEventListener() {},
    removeEventListener() {},
  }));
  const catalogue = createCatalogue(deliveredTables(), 'en-US');
  if (captions) catalogue.merge('en', delivered.appResource.locale.en);
  wrapper = mount(component, {
    props,
    attachTo: document.body,
    global: { provide: { theme, catalogue } },
    slots: {
      error: '<button class="retry-btn">Retry</button>',
      success: '<button class="ok-btn">OK</button>',
    },
  });
  return wrapper;
}

const mountBanner = (props, options) =>
  mountView(InstallBanner, { ...BANNER_PROPS, ...props }, options);
const mountStatus = (props) => mountView(InstallStatus, { ...STATUS_PROPS, ...props });

afterEach(() => {
  wrapper?.unmount();
  vi.restoreAllMocks();
});

describe('InstallBanner', () => {
  it('lays out one slide per record with its picture, box and caption', () => {
    mountBanner({ progressType: 'download' });
    const boxes = wrapper.findAll('.slide .slide-content');
    expect(boxes).toHaveLength(3);
    const style = boxes[1].attributes('style');
    expect(style).toContain('slide01.png');
    expect(style).toContain('width: 586px');
    expect(style).toContain('height: 250px');
    const caption = boxes[1].find('.caption');
    expect(caption.attributes('style')).toMatch(/left: 40px;.*top: 80px;.*width: 230px;/);
    expect(caption.attributes('style')).toContain('font-size: 16px');
    expect(caption.text()).toBe(delivered.appResource.locale.en.slideItem01);
  });

  it('shows a caption key that no language defines as the key itself', () => {
    mountBanner({ progressType: 'getInfo' }, { captions: false });
    expect(wrapper.findAll('.caption').map((c) => c.text())).toEqual([
      'slideItem00',
      'slideItem01',
      'slideItem02',
    ]);
  });

  it.each([
    ['error', 'blue', '/blue/error.png'],
    ['success', 'blue', '/blue/succeed.png'],
    ['error', 'orange', '/orange/error.png'],
    ['success', 'cyan', '/cyan/succeed.png'],
  ])('replaces the carousel in %s with the %s picture', (progressType, theme, src) => {
    mountBanner({ progressType }, { theme });
    expect(wrapper.find('.slide').exists()).toBe(false);
    expect(wrapper.find(`.${progressType} img`).attributes('src')).toBe(src);
  });

  it.each([
    [false, { delay: 3000, disableOnInteraction: false }],
    [true, false],
  ])(
    'fades every 1500 ms in a loop, advancing on its own unless less motion is asked for (%s)',
    (reduced, autoplay) => {
      mountBanner({ progressType: 'download' }, { reducedMotion: reduced });
      const carousel = wrapper.findComponent(Swiper);
      expect(carousel.props()).toMatchObject({ effect: 'fade', speed: 1500, loop: true, autoplay });
    },
  );

  it('builds the carousel anew when leaving the error view', async () => {
    mountBanner({ progressType: 'error', msg: 'x' });
    await wrapper.setProps({ progressType: 'getInfo' });
    expect(wrapper.findAll('.slide-content')).toHaveLength(3);
  });
});

describe('InstallStatus', () => {
  it.each([
    ['getInfo', 'info'],
    ['download', 'install'],
    ['install', 'install'],
    ['error', 'error'],
    ['success', 'success'],
  ])('%s shows the %s block', (progressType, block) => {
    mountStatus({
      progressType,
      installInfo: 'status',
      progress: 25,
      downloadSpeed: '1.00 MB/s',
    });
    expect(wrapper.find('#main > div').classes()).toContain(block);
  });

  it('keeps one polite live region for the status from getInfo through installing', async () => {
    mountStatus({ progressType: 'getInfo' });
    const region = wrapper.find('[role=status]');
    expect(region.attributes('aria-live')).toBe('polite');
    expect(region.text()).toBe('Retrieving installation info, please be patient...');
    for (const [progressType, installInfo] of [
      ['download', 'Downloading...'],
      ['install', 'Installing codecs, please be patient...'],
    ]) {
      await wrapper.setProps({ progressType, installInfo });
      expect(wrapper.find('[role=status]').element).toBe(region.element);
      expect(region.text()).toBe(installInfo);
    }
  });

  it('shows the speed only while downloading', async () => {
    mountStatus({
      progressType: 'download',
      installInfo: 'Downloading...',
      progress: 25,
      downloadSpeed: '1.00 MB/s',
    });
    expect(wrapper.find('.right').text()).toBe('1.00 MB/s');
    await wrapper.setProps({ progressType: 'install' });
    expect(wrapper.find('.right').text()).toBe('');
    expect(wrapper.find('.left').text()).toBe('Downloading...');
  });

  it('names the progress bar after the status line and keeps its value in range', async () => {
    mountStatus({
      progressType: 'download',
      installInfo: 'Downloading...',
      progress: 140,
    });
    const bar = wrapper.find('[role=progressbar]');
    expect(bar.attributes()).toMatchObject({
      'aria-valuemin': '0',
      'aria-valuemax': '100',
      'aria-valuenow': '100',
    });
    expect(document.getElementById(bar.attributes('aria-labelledby')).textContent).toBe(
      'Downloading...',
    );
    await wrapper.setProps({ progress: Number.NaN });
    expect(wrapper.find('[role=progressbar]').attributes('aria-valuenow')).toBe('0');
  });

  it('puts the controller buttons in the error and success views', () => {
    mountStatus({ progressType: 'error' });
    expect(wrapper.find('.error .retry-btn').exists()).toBe(true);
    wrapper.unmount();
    mountStatus({ progressType: 'success' });
    expect(wrapper.find('.success .ok-btn').exists()).toBe(true);
  });
});

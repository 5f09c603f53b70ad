import { describe, expect, it } from 'vitest';
import { delivered, parseBranding, readAppInfo } from '../src/branding.js';
import { sheetTheme } from '../src/themes/index.js';

describe('readAppInfo', () => {
  const info = {
    name: 'Top',
    feedURL: '',
    mac: { name: 'Block', feedURL: 'https://feed.example.com/latest-mac.yml', brand: 'b' },
    win: { feedURL: 'https://feed.example.com/latest.yml' },
  };

  it.each([
    ['name', 'Top'],
    ['feedURL', 'https://feed.example.com/latest-mac.yml'],
    ['brand', 'b'],
    ['trace', undefined],
  ])('%s reads %s', (field, value) => {
    expect(readAppInfo(info, field)).toBe(value);
  });

  it('reads the block of the platform it is given', () => {
    expect(readAppInfo(info, 'feedURL', 'win')).toBe('https://feed.example.com/latest.yml');
  });
});

describe('delivered branding', () => {
  const { appInfo, appResource, theme } = delivered;

  it('names the product', () => {
    expect(appInfo).toMatchObject({
      name: 'Orvella',
      appId: 'com.orvella.tarnix.converter',
      app: 'tarnix',
      brand: 'orvella',
      business: 'music',
    });
    expect(appInfo.extraInfo).toBeUndefined();
  });

  it('keeps the feed and tracking addresses in their forms', () => {
    for (const [platform, feed] of [
      ['mac', 'latest-mac.yml'],
      ['win', 'latest.yml'],
    ]) {
      const block = appInfo[platform];
      expect(new URL(block.feedURL).pathname.split('/').at(-1)).toBe(feed);
      const ends = {
        download: '-loading100.html',
        install: '-installing100.html',
        success: '-success.html',
        error: '-running-error.html',
      };
      for (const [field, end] of Object.entries(ends)) {
        const url = new URL(block.trace[field]);
        expect(url.protocol).toBe('https:');
        expect(url.pathname.startsWith(`/install-tracking/${platform}-`)).toBe(true);
        expect(url.pathname.endsWith(end)).toBe(true);
      }
    }
  });

  it('sizes the window and lays out three slides', () => {
    expect(theme).toBe('blue');
    expect(appResource.window).toEqual({ width: 588, height: 438 });
    expect(appResource.swiper.map((s) => [s.name, s.image])).toEqual([
      ['slideItem00', 'slide00.png'],
      ['slideItem01', 'slide01.png'],
      ['slideItem02', 'slide02.png'],
    ]);
    for (const slide of appResource.swiper) {
      expect(slide).toMatchObject({ fontSize: 16, textColor: '#FFFFFF', width: 586, height: 250 });
      expect(slide.pos).toEqual({ left: 40, top: 80, right: 270, bottom: 200 });
    }
  });

  it('carries the three captions in 23 languages', () => {
    const codes = Object.keys(appResource.locale);
    expect(codes.sort()).toEqual(
      'ar cs da de el en es fi fil fr he hi hu it ja ms nl no pt tr zh_CN zh_TW zu'.split(' '),
    );
    for (const captions of Object.values(appResource.locale)) {
      expect(Object.keys(captions).sort()).toEqual(['slideItem00', 'slideItem01', 'slideItem02']);
    }
    expect(appResource.locale.en.slideItem02).toBe('Keep original audio quality and ID3 tags');
  });
});

describe('theme', () => {
  it.each([
    ['blue', 'blue'],
    ['', 'blue'],
    ['green', 'green'],
    ['purple', 'purple'],
  ])('theme %j is named %j', (configured, name) => {
    const doc = JSON.stringify({ theme: configured, window: { width: 1, height: 1 } });
    expect(parseBranding('{}', doc).theme).toBe(name);
  });

  it.each([
    ['blue', 'blue'],
    ['green', 'green'],
    ['orange', 'orange'],
    ['cyan', 'cyan'],
    ['purple', 'blue'],
    ['', 'blue'],
    ['toString', 'blue'],
  ])('theme %j links the %s stylesheet', (name, sheet) => {
    expect(sheetTheme(name)).toBe(sheet);
  });
});

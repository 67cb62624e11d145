import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { DICTIONARIES, LOCALES, type Locale } from './lookup';
import { en } from './en';

// The interface's key set, by area, in the order the dictionaries list them.
const EXPECTED_KEYS: Readonly<Record<string, readonly string[]>> = {
  app: [
    'app.openSettings', 'app.settingsTip',
  ],
  topbar: [
    'topbar.load', 'topbar.loadAria', 'topbar.closeFileAria', 'topbar.closeFileTip', 'topbar.theme',
    'topbar.themeAria',
  ],
  transport: [
    'transport.play', 'transport.pause', 'transport.seekBackAria', 'transport.seekForwardAria',
    'transport.loopTip', 'transport.out', 'transport.outAria', 'transport.outTip', 'transport.systemDefault',
    'transport.trimAria', 'transport.trimDbAria', 'transport.limiterAria', 'transport.trimTip.trimGain',
    'transport.trimTip.trimAttenOnly', 'transport.trimTip.limSoftClip', 'transport.trimTip.limUnavailable',
  ],
  settings: [
    'settings.title', 'settings.close', 'settings.routing.title', 'settings.routing.desc',
    'settings.routing.channel', 'settings.routing.heard', 'settings.routing.verified',
    'settings.routing.unavailable', 'settings.crash.optIn', 'settings.crash.hint', 'settings.crash.export',
    'settings.tabs.appearance', 'settings.tabs.playback', 'settings.tabs.interface', 'settings.tabs.export',
    'settings.tabs.about', 'settings.appearance.theme', 'settings.appearance.themeHint',
    'settings.appearance.windowSize', 'settings.appearance.windowSizeHint', 'settings.appearance.speakerGlow',
    'settings.appearance.speakerGlowHint', 'settings.appearance.speakerGlowOff',
    'settings.appearance.speakerGlowSubtle', 'settings.appearance.speakerGlowStandard',
    'settings.appearance.speakerGlowStrong', 'settings.appearance.windowDefault',
    'settings.appearance.windowLarge', 'settings.playback.renderMode', 'settings.playback.renderModeHint',
    'settings.playback.loop', 'settings.playback.loopHint', 'settings.playback.advanced',
    'settings.playback.engine', 'settings.playback.engineHint', 'settings.playback.engineAuto',
    'settings.playback.headTracking', 'settings.playback.headTrackingHint',
    'settings.playback.headTrackingDisabledHint', 'settings.playback.headTrackingTracking',
    'settings.playback.headTrackingOff', 'settings.playback.headTrackingDenied',
    'settings.playback.objectRenderer', 'settings.playback.objectRendererHint',
    'settings.playback.objectRendererSeed',
    'settings.interface.language', 'settings.interface.languageHint', 'settings.interface.tooltips',
    'settings.interface.tooltipsHint', 'settings.interface.visLabels', 'settings.interface.visLabelsHint',
    'settings.interface.ppm', 'settings.interface.ppmHint', 'settings.interface.lufs',
    'settings.interface.lufsHint', 'settings.export.sender', 'settings.export.senderHint',
    'settings.export.senderPlaceholder', 'settings.export.recipient', 'settings.export.recipientHint',
    'settings.export.recipientPlaceholder', 'settings.export.includeGeneral',
    'settings.export.includeGeneralHint', 'settings.export.pdf', 'settings.export.pdfHint',
    'settings.export.pdfStatic',
  ],
  loudness: [
    'loudness.systemAtmosTip', 'loudness.resetTip', 'loudness.resetAria', 'loudness.scopeTip',
    'loudness.bedLiveLabel', 'loudness.dirtyTip', 'loudness.rerenderUnverifiedTip', 'loudness.targetTip',
    'loudness.exportReport', 'loudness.ppmTip', 'loudness.overUnavailable', 'loudness.overIndicatorAria',
    'loudness.directHintLabel', 'loudness.directHintTip', 'loudness.spatialOnSpeakersLabel',
    'loudness.spatialOnSpeakersTip', 'loudness.status.pass', 'loudness.status.warn', 'loudness.status.fail',
  ],
  notes: [
    'notes.panel', 'notes.title', 'notes.expandAria', 'notes.collapseAria', 'notes.analytics',
    'notes.hideAnalytics', 'notes.exportAria', 'notes.export', 'notes.exportReportImage',
    'notes.exportShareCard', 'notes.exportArchive', 'notes.bpmTitle', 'notes.undo', 'notes.redo',
    'notes.correlationIdle', 'notes.versionCompare', 'notes.openIssues', 'notes.updated',
    'notes.compareAgainst', 'notes.referenceTrack', 'notes.load', 'notes.reset', 'notes.fileSelected',
    'notes.mockReference', 'notes.activeMix', 'notes.reference', 'notes.phaseOffset', 'notes.generalNote',
    'notes.generalPlaceholder', 'notes.lockedTimecode', 'notes.addRange', 'notes.searchPlaceholder',
    'notes.status.all', 'notes.status.open', 'notes.status.checking', 'notes.status.done',
    'notes.severity.all', 'notes.severity.critical', 'notes.severity.minor', 'notes.emptyHint',
    'notes.cycleStatusAria', 'notes.deleteAria', 'notes.editPlaceholder', 'notes.emptyBody',
    'notes.sendEmail', 'notes.senderPlaceholder', 'notes.recipientPlaceholder', 'notes.send', 'notes.sending',
    'notes.disclosure', 'notes.shareScreenshot', 'notes.screenshotPreviewAlt', 'notes.retakeScreenshot',
    'notes.disclosureAria', 'notes.exportCsv', 'notes.exportJson', 'notes.exportPdf', 'notes.exportMid', 'notes.bpm',
    'notes.statusFilterAria', 'notes.severityFilterAria', 'notes.sourceTitle', 'notes.toggleSeverityAria',
    'notes.notSaved', 'notes.retrySave', 'notes.unsavedSummary', 'notes.unsavedLeave', 'notes.replaceFile',
    'notes.exportFailed', 'notes.listAria',
  ],
  compare: [
    'compare.title', 'compare.loadB', 'compare.loading', 'compare.ready', 'compare.clear',
    'compare.alignedMs', 'compare.alignUnverified', 'compare.alignedSamples', 'compare.errFormatMismatch',
    'compare.errNotReady', 'compare.errNoA', 'compare.errGaplessConflict', 'compare.errProbeAlignFailed',
    'compare.errAlreadyLoaded', 'compare.errNoB', 'compare.errEngineV2Required', 'compare.errGeneric',
    'compare.nudge', 'compare.lock', 'compare.unlock', 'compare.locked',
  ],
  timeline: [
    'timeline.lockedRange', 'timeline.linkEdit', 'timeline.linkTip', 'timeline.srMismatchTip',
    'timeline.srMatchedTip', 'timeline.emptyHint', 'timeline.emptyNoteTitle', 'timeline.visualizerAria',
    'timeline.visualizerTip', 'timeline.visualizerTipDisabled', 'timeline.renderModeAria',
    'timeline.fps.okTip', 'timeline.fps.wrongTip', 'timeline.fps.notAlignedTip', 'timeline.fps.noMasterTip',
    'timeline.fps.mismatchTip', 'timeline.fps.noFpsTip', 'timeline.fps.unspecifiedTip',
    'timeline.renderHelpAria', 'timeline.defaultSize', 'timeline.resetWindowAria',
    'timeline.hotkeys.playPause', 'timeline.hotkeys.scrub', 'timeline.hotkeys.pointNote',
    'timeline.hotkeys.expand', 'timeline.hotkeys.selectRange', 'timeline.hotkeys.rangeNote',
    'timeline.renderTip.title', 'timeline.renderTip.multichannel', 'timeline.renderTip.spatial',
    'timeline.renderTip.binaural', 'timeline.renderTip.stereo', 'timeline.renderTip.foot',
  ],
  speaker: [
    'speaker.room', 'speaker.topView', 'speaker.view', 'speaker.viewAria', 'speaker.screen', 'speaker.front',
    'speaker.side', 'speaker.rear', 'speaker.top', 'speaker.clear',
  ],
  help: [
    'help.title', 'help.closeAria', 'help.shortcutsTitle', 'help.sc.playPause', 'help.sc.scrub',
    'help.sc.pointNote', 'help.sc.rangeNote', 'help.sc.expand', 'help.sc.selectRange', 'help.sc.abToggle',
    'help.sc.zoom', 'help.sc.closeFile', 'help.sc.openFile', 'help.sc.settings', 'help.sc.windowControls',
    'help.exportTitle', 'help.export.csv', 'help.export.json', 'help.export.pdf', 'help.export.midIntro',
    'help.export.midLogic', 'help.export.midProTools', 'help.export.midWarn',
  ],
  status: [
    'status.noFile', 'status.loadingAudio', 'status.loadedEngine2', 'status.loadedAvfoundation',
    'status.loadFailed', 'status.switchingEngine', 'status.engineSwitched', 'status.engineSwitchFailed',
    'status.autoRoutingAvplayer', 'status.engineInitFailed', 'status.seekFailed', 'status.playbackFailed',
    'status.chromePreview', 'status.dropNotAudio', 'status.multiMonoWrongCount', 'status.mm51.notWav',
    'status.mm51.notMono', 'status.mm51.noChannelToken', 'status.mm51.mismatchedBaseName',
    'status.mm51.duplicateChannel', 'status.mm51.missingChannel', 'status.mm51.sampleRateMismatch',
    'status.mm51.formatMismatch', 'status.mm51.lengthMismatch', 'status.mm51.unsupportedFormat',
    'status.mm51.corruptWav', 'status.mm51.internalError', 'status.mm51.wrongFileCount', 'status.mm51d.title',
    'status.mm51d.body', 'status.mm51d.channels.L', 'status.mm51d.channels.R', 'status.mm51d.channels.C',
    'status.mm51d.channels.LFE', 'status.mm51d.channels.Ls', 'status.mm51d.channels.Rs',
    'status.mm51d.channels.Lb', 'status.mm51d.channels.Rb', 'status.mm51d.unassigned',
    'status.mm51d.usedAria', 'status.mm51d.load', 'status.mm51d.cancel', 'status.mm51d.closeAria',
    'status.mm51d.formatSummary', 'status.mm51e.title', 'status.mm51e.body', 'status.mm51e.loadGroup',
    'status.mm51e.loadSingle', 'status.mm51e.closeAria', 'status.mm51e.listAria', 'status.exportImageFailed',
    'status.renderModeSwitchFailed', 'status.renderModeResyncFailed', 'status.share.preparing',
    'status.share.sending', 'status.share.sent', 'status.share.error', 'status.share.notConfigured',
    'status.share.err.links', 'status.share.err.network', 'status.share.err.http', 'status.crash.message',
    'status.crash.dismiss',
  ],
  dawMarkers: [
    'dawMarkers.markerNote', 'dawMarkers.fpsLine', 'dawMarkers.fpsNdfNote', 'dawMarkers.fpsDefault',
    'dawMarkers.importHint', 'dawMarkers.columnHeader', 'dawMarkers.titleSuffix', 'dawMarkers.versionLine',
  ],
  export: [
    'export.report.heading', 'export.report.generated', 'export.report.track', 'export.report.version',
    'export.report.targetPlatform', 'export.report.targetLoudness', 'export.report.maxTruePeak',
    'export.report.measuredLufs', 'export.report.measuredLufsEmpty', 'export.report.allChannels', 'export.report.liveDirtyNote',
    'export.report.measuredPeak', 'export.report.measuredPeakEmpty',
  ],
  visualizer: [
    'visualizer.loadPrompt',
  ],
};

const PLACEHOLDER = /\{(\w+)\}/g;

function placeholders(text: string): string[] {
  return [...new Set([...text.matchAll(PLACEHOLDER)].map((m) => m[1]))].sort();
}

const TRANSLATED = LOCALES.filter((locale) => locale !== 'en');

// Texts that are the same in every language: addresses and pure unit/number labels.
const SAME_IN_EVERY_LANGUAGE = new Set([
  'settings.export.senderPlaceholder',
  'settings.export.recipientPlaceholder',
  'loudness.directHintLabel',
  'notes.exportCsv',
  'notes.exportJson',
  'notes.exportPdf',
  'notes.exportMid',
  'notes.bpm',
]);

// Where the language's own word is spelt like the English one.
const SAME_WORD_AS_ENGLISH: Partial<Record<Locale, readonly string[]>> = {
  de: ['transport.pause', 'status.mm51d.channels.C', 'status.mm51d.channels.LFE'],
  fr: ['transport.pause', 'notes.title', 'timeline.hotkeys.scrub', 'status.mm51d.channels.LFE', 'notes.sourceTitle'],
  es: ['status.mm51d.channels.LFE', 'status.share.error'],
};

describe('English dictionary', () => {
  const expected = Object.values(EXPECTED_KEYS).flat();

  it('holds exactly the 351 interface keys, area by area', () => {
    expect(expected).toHaveLength(351);
    expect(new Set(expected).size).toBe(expected.length);
    for (const [area, keys] of Object.entries(EXPECTED_KEYS)) {
      for (const key of keys) expect(key.startsWith(`${area}.`), key).toBe(true);
    }
    expect(Object.keys(en)).toEqual(expected);
  });
});

describe.each(LOCALES)('%s dictionary', (locale) => {
  const dictionary = DICTIONARIES[locale];

  it('has the English keys in the English order', () => {
    expect(Object.keys(dictionary)).toEqual(Object.keys(en));
  });

  it('has a non-blank text for every key', () => {
    const blank = Object.entries(dictionary).filter(([, text]) => text.trim() === '');
    expect(blank.map(([key]) => key)).toEqual([]);
  });

  it('carries exactly the placeholders of the English text', () => {
    const differing = Object.keys(en).filter(
      (key) => placeholders(dictionary[key] ?? '').join() !== placeholders(en[key]).join(),
    );
    expect(differing).toEqual([]);
  });

  it('has no braces outside well-formed placeholders', () => {
    const stray = Object.entries(dictionary).filter(([, text]) => /[{}｛｝]/.test(text.replace(PLACEHOLDER, '')));
    expect(stray.map(([key]) => key)).toEqual([]);
  });

  // The build runs on Linux: no text may promise the original platform's frameworks, devices or keys.
  it('names no facility this build does not have', () => {
    const foreign = /AVPlayer|AVFoundation|AirPods|MetricKit|Core ?Audio|Apple|⌘|\bCmd\b|Numbers/;
    const offending = Object.entries(dictionary).filter(([, text]) => foreign.test(text));
    expect(offending.map(([key]) => key)).toEqual([]);
  });
});

describe('translations', () => {
  it.each(TRANSLATED)('%s translates every text that is not shared by all languages', (locale) => {
    const dictionary = DICTIONARIES[locale];
    const untranslated = Object.keys(en).filter(
      (key) =>
        !SAME_IN_EVERY_LANGUAGE.has(key) &&
        !SAME_WORD_AS_ENGLISH[locale]?.includes(key) &&
        dictionary[key] === en[key],
    );
    expect(untranslated).toEqual([]);
  });

  it('states the port the head-tracker receiver really listens on', () => {
    const header = readFileSync(resolve(import.meta.dirname, '../../../../native/motion/opentrack_receiver.h'), 'utf8');
    const port = /kDefaultHeadTrackerPort\s*=\s*(\d+)/.exec(header)?.[1];
    expect(port).toBeDefined();
    for (const locale of LOCALES) {
      expect(DICTIONARIES[locale]['settings.playback.headTrackingHint'], locale).toContain(`127.0.0.1:${port}`);
    }
  });
});

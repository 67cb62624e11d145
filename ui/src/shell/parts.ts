// Parts other areas build (transport controls, timeline card, badges), placed by the shell once
// they exist, so the page keeps building while they are being written.
import type { Component } from 'svelte';

const modules = import.meta.glob<{ default: Component }>(
  [
    '../transport/TransportPill.svelte',
    '../transport/TimecodeDisplay.svelte',
    '../transport/LoopToggle.svelte',
    '../transport/MonitorPill.svelte',
    '../timeline/TimelineCard.svelte',
    '../timeline/EngineBadge.svelte',
    '../timeline/OutputHintBadge.svelte',
    '../multimono/MultiMonoDialogs.svelte',
  ],
  { eager: true },
);

function part(path: string): Component | null {
  return modules[path]?.default ?? null;
}

export const TransportPill = part('../transport/TransportPill.svelte');
export const TimecodeDisplay = part('../transport/TimecodeDisplay.svelte');
export const LoopToggle = part('../transport/LoopToggle.svelte');
export const MonitorPill = part('../transport/MonitorPill.svelte');
export const TimelineCard = part('../timeline/TimelineCard.svelte');
export const EngineBadge = part('../timeline/EngineBadge.svelte');
export const OutputHintBadge = part('../timeline/OutputHintBadge.svelte');
export const MultiMonoDialogs = part('../multimono/MultiMonoDialogs.svelte');

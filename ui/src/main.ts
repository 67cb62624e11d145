import { mount, type Component } from 'svelte';
import './styles/tokens.css';
import './styles/themes.css';
import './styles/base.css';
import App from './App.svelte';
import { takeToken } from './lib/ipc';
import ReportDocument from './shell/ReportDocument.svelte';
import { documentFor } from './shell/route';
import VisualizerDocument from './shell/VisualizerDocument.svelte';

// Take the token out of the visible address first, wherever it sits in the fragment.
takeToken();

const DOCUMENTS: Record<ReturnType<typeof documentFor>, Component> = {
  main: App,
  report: ReportDocument,
  visualizer: VisualizerDocument,
};

const target = document.getElementById('app');
if (!target) throw new Error('missing #app');
export default mount(DOCUMENTS[documentFor(window.location.hash)], { target });

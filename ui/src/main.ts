import { mount } from 'svelte';
import './app.css';
import App from './App.svelte';
import { chooseLanguage } from './i18n';
import { invoke } from './lib/bridge';

// The language is asked for before the frame is built, so that its answer and then its
// dictionary are on their way while the page renders for the first time.
void chooseLanguage(() => invoke('current_locale', {}));
mount(App, { target: document.getElementById('app')! });

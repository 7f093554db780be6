// The language is chosen once per run; until its dictionary has loaded every text is empty.
import { derived, writable, type Readable } from 'svelte/store';
import type { Dictionary, Language, Placeholders, TextKey } from './dictionary';

export type { Dictionary, Language } from './dictionary';

// Each language is a chunk of its own, fetched only when chosen.
const loaders: Record<Language, () => Promise<{ default: Dictionary }>> = {
  de: () => import('./de'),
  en: () => import('./en'),
};

const currentLanguage = writable<Language | null>(null);
const currentDictionary = writable<Dictionary | null>(null);

export const language: Readable<Language | null> = { subscribe: currentLanguage.subscribe };
export const dictionary: Readable<Dictionary | null> = { subscribe: currentDictionary.subscribe };

/** Fills "{name:number}" placeholders with plain decimal digits. */
export function fill(text: string, values: Readonly<Record<string, number>>): string {
  return text.replace(/\{(\w+):number\}/g, (whole, name: string) => {
    const value = values[name];
    return value === undefined ? whole : String(value);
  });
}

export interface Translate {
  <K extends Exclude<TextKey, keyof Placeholders>>(key: K): string;
  <K extends keyof Placeholders>(key: K, values: Placeholders[K]): string;
}

export const t: Readable<Translate> = derived(
  currentDictionary,
  (d) =>
    ((key: TextKey, values?: Readonly<Record<string, number>>) =>
      d === null ? '' : fill(d[key], values ?? {})) as Translate,
);

/** German exactly for "de"; anything else, null included, is English. */
export function languageFor(locale: unknown): Language {
  return locale === 'de' ? 'de' : 'en';
}

export async function loadDictionary(lang: Language): Promise<Dictionary> {
  return (await loaders[lang]()).default;
}

/** Asks the system language (a failed query counts as English), loads it, and makes it current. */
export async function chooseLanguage(query: () => Promise<unknown>): Promise<void> {
  const lang = await query().then(languageFor, () => 'en' as const);
  const dict = await loadDictionary(lang);
  currentDictionary.set(dict);
  currentLanguage.set(lang);
}

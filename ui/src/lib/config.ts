export const shopBaseUrl: string = __VELMORA_SHOP_BASE_URL__;

export const versionMark = `v${__VELMORA_VERSION__}`;

export const shopBaseUrl: string = __VELMORA_SHOP_BASE_URL__;

export const versionMark = 'v1.0.0';

/** The shop base URL the suite builds the pages with. */
export const testShopBaseUrl = 'https://shop.test.example';

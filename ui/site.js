// The outside addresses the page opens or names: the maker's site and its
// guide pages, the public review page, the sibling product's site and the
// maker's e-mail. They are the page's side of the build's maker addresses
// (app/config/endpoints.h): both hold reserved example names until a release
// sets the real ones, and both change together.

export const SITE_NAME = 'velk.example';
const SITE = `https://www.${SITE_NAME}`;

export const PRODUCT_PAGE = `${SITE}/velk/`;
export const PRODUCT_PAGE_LABEL = `www.${SITE_NAME}/velk`;
export const ROADMAP_PAGE = `${SITE}/velk/roadmap/`;
export const LEARN_PAGE = `${SITE}/velk/#learn`;
export const CONTACT_ADDRESS = `hello@${SITE_NAME}`;
export const REVIEW_PAGE = `https://www.trustpilot.com/review/${SITE_NAME}`;
export const SIBLING_PAGE = 'https://www.dranfel.example/?utm_source=velk-app&utm_medium=settings';

// A guide page on the maker's site, by its file name.
export function guidePage(name) {
  return `${SITE}/velk/notes/${name}`;
}

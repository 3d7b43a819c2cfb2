// Contact us, Rate Velk, the mailing list and the two invitation cards.
export const ACTIONS = Object.create(null);

export function init() {}

// The rating invitation's check at start.
export function considerRatingOnOpen() {}

export const value = 'lazy loaded';

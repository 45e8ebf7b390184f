// Values fixed when the pages are built (see vite.config.ts).
declare const __TVR_PRODUCTION_API_BASE__: string;
declare const __TVR_STAGING_API_BASE__: string;
declare const __TVR_SITE_BASE__: string;
declare const __TVR_SUPPORT_EMAIL__: string;

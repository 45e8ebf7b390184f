// Every unit test sees the same time zone, one with summer time.
process.env.TZ = "Europe/Berlin";

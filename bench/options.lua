wrk.method = "OPTIONS"
wrk.path = "/api/devices"
wrk.headers["Connection"] = "close"

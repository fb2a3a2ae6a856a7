// The proxy authentication types: number, constant, the scheme name a proxy
// announces in Proxy-Authenticate, and the text of the proxy settings file.
// Expanded once per use with PROXY_AUTH_TYPE defined; 3 is not used.
PROXY_AUTH_TYPE(0, AuthNone, "None", "Non_authentication")
PROXY_AUTH_TYPE(1, AuthBasic, "Basic", "Basic")
PROXY_AUTH_TYPE(2, AuthNtlm, "NTLM", "Ntlm")
PROXY_AUTH_TYPE(4, AuthNegotiate, "Negotiate", "Negotiate")
PROXY_AUTH_TYPE(5, AuthAuto, "Auto", "Automatic")

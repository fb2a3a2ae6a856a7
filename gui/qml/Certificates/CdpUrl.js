// The address of a CRL distribution point as it is stored: percent-encoded
// as URIs are, with escapes already in the text kept as they are (so that
// editing a stored address does not encode it twice).
.pragma library

// The encoded address, or "" for text that cannot be an address (empty,
// or with characters no encoding can carry).
function encoded(text) {
    var trimmed = String(text).trim()
    if (trimmed.length === 0)
        return ""
    var parts = trimmed.split(/(%[0-9A-Fa-f]{2})/)
    var out = ""
    try {
        for (var i = 0; i < parts.length; ++i)
            out += (i % 2 === 1) ? parts[i] : encodeURI(parts[i])
    } catch (e) {
        return ""
    }
    return out
}

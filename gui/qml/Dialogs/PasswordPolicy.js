// The password rules of the password dialogs, apart from the dialogs so
// that they can be checked on their own.
.pragma library

// The special characters a complex password may use.
var specials = ":;\"',.<>?/\\{}[]~!@#$%^&*-_+=|\u2116()"

function hasSpecial(text) {
    for (var i = 0; i < text.length; ++i)
        if (specials.indexOf(text.charAt(i)) >= 0)
            return true
    return false
}

// Latin letters, digits and the special characters only, with one of each
// kind.
function isComplex(text) {
    for (var i = 0; i < text.length; ++i) {
        var c = text.charAt(i)
        if (!/[A-Za-z0-9]/.test(c) && specials.indexOf(c) < 0)
            return false
    }
    return /[a-z]/.test(text) && /[A-Z]/.test(text) && /[0-9]/.test(text) && hasSpecial(text)
}

// Whether "Ok" may accept: `policy` is [minimum length, complexity flag];
// the confirmation and the complexity rule count only when the
// confirmation field is shown (a new password).
function acceptable(password, again, confirmationShown, policy) {
    if (password.length === 0)
        return false
    var minimum = policy && policy.length > 0 ? policy[0] : 0
    var complex = policy && policy.length > 1 ? policy[1] === 1 : false
    if (confirmationShown) {
        if (password !== again)
            return false
        if (complex && !isComplex(password))
            return false
    }
    return password.length >= minimum
}

// The line under the field after a refused password; empty for the first
// try (5) and when nothing is counted (0).
function triesText(tries, prefix) {
    return tries !== 5 && tries !== 0 ? prefix + " " + tries : ""
}

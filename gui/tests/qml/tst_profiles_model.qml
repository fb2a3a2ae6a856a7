import QtQuick 2.15
import QtQml.Models 2.15
import QtTest 1.2
import ProfilesModel 1.0

// The profiles model as the client window's QML reads it. Its program
// writes profiles with saved secrets into a fresh home and names them in
// "ProfilesFixture"; without that (the controller's test program) the
// cases skip.
TestCase {
    name: "ProfilesModel"

    Component { id: modelComponent; ProfilesModel {} }
    Component {
        id: rowsComponent
        Instantiator {
            delegate: QtObject {
                property string rowName: name
                property string rowAddress: address
                property string rowStatus: status
                property bool rowIsDefault: isDefault
            }
        }
    }

    function makeModel() {
        if (typeof ProfilesFixture === "undefined")
            skip("no profiles written for this program")
        var model = createTemporaryObject(modelComponent, this)
        verify(model !== null)
        return model
    }

    // Every text anywhere in a value, lists and maps included.
    function textsOf(value, out) {
        if (value === null || value === undefined)
            return out
        if (Array.isArray(value)) {
            for (var i = 0; i < value.length; ++i)
                textsOf(value[i], out)
        } else if (typeof value === "object") {
            for (var key in value)
                textsOf(value[key], out)
        } else {
            out.push(String(value))
        }
        return out
    }

    function test_noStoredSecretInAnyMap() {
        var model = makeModel()
        compare(model.count(), ProfilesFixture.profiles.length)
        var rows = []
        for (var r = -1; r < model.count(); ++r)
            rows.push(model.get(r))
        var keysSeen = 0
        for (var i = 0; i < rows.length; ++i) {
            var texts = textsOf(rows[i], [])
            for (var key in rows[i]) {
                ++keysSeen
                texts.push(key)
            }
            for (var t = 0; t < texts.length; ++t)
                for (var s = 0; s < ProfilesFixture.secrets.length; ++s)
                    verify(texts[t].indexOf(ProfilesFixture.secrets[s]) < 0,
                           "row " + (i - 1) + " shows a stored secret in \"" + texts[t] + "\"")
        }
        verify(keysSeen > 0)
        // The key texts themselves, read through the constant properties.
        var properties = ["password", "key_password", "key_storage_pin", "proxy_password",
                          "has_stored_password", "has_stored_key_password", "has_stored_pin"]
        var expected = ["password", "keyPassword", "pin", "proxyPassword",
                        "hasStoredPassword", "hasStoredKeyPassword", "hasStoredPin"]
        for (var p = 0; p < properties.length; ++p)
            compare(model[properties[p]], expected[p])
        // What is stored is said, not shown.
        for (var k = 0; k < model.count(); ++k) {
            var map = model.get(k)
            var wanted = ProfilesFixture.stored[map[model.profile_name]]
            compare(map[model.has_stored_password], wanted[0], map[model.profile_name])
            compare(map[model.has_stored_key_password], wanted[1], map[model.profile_name])
            compare(map[model.has_stored_pin], wanted[2], map[model.profile_name])
            compare(map[model.password], "")
            compare(map[model.key_password], "")
            compare(map[model.key_storage_pin], "")
            compare(map[model.proxy_password], "")
        }
    }

    function test_rolesFromQml() {
        var model = makeModel()
        var rows = createTemporaryObject(rowsComponent, this, { model: model })
        compare(rows.count, model.count())
        var seen = {}
        for (var i = 0; i < rows.count; ++i) {
            var row = rows.objectAt(i)
            compare(row.rowName, model.getProfileName(i))
            seen[row.rowName] = row
        }
        compare(seen["login"].rowStatus, "Valid")
        compare(seen["login"].rowAddress, "10.0.0.4; 10.0.0.5")
        verify(seen["login"].rowIsDefault)
        compare(model.defaultProfile, "login")
        compare(model.defaultProfileIndex, model.count() - 1)
        compare(seen["office"].rowAddress, "")
        compare(seen["office"].rowStatus, "Access server address is empty")
        verify(!seen["office"].rowIsDefault)
    }

    // The profile panel names the profile whose connections it edits.
    function test_currentProfileFromQmlChoosesTheConnections() {
        var model = makeModel()
        var login = -1
        for (var i = 0; i < model.count(); ++i)
            if (model.getProfileName(i) === "login")
                login = i
        verify(login >= 0)
        model.currentProfile = login
        compare(model.currentProfile, login)
        var addresses = model.getConnections().map(function(c) { return c[1] })
        compare(addresses, ["10.0.0.4", "10.0.0.5"])
        model.currentProfile = -1
        compare(model.getConnections().length, 0)
    }
}

import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The about window: its size, texts and headings, the link texts built from
// the contact properties, and the close button.
TestCase {
    name: "HLAbout"
    when: windowShown

    Window {
        id: window
        width: 900
        height: 700
        visible: true
    }

    Component {
        id: aboutComponent
        HLAbout { productNameText: "Client"; versionText: "5.1.2"; licenseText: "Licensed to the user" }
    }

    SignalSpy { id: linkSpy; signalName: "linkActivated" }

    function show(props) {
        var a = createTemporaryObject(aboutComponent, window.contentItem, props)
        a.open()
        tryCompare(a, "opened", true)
        waitForRendering(a.contentItem)
        return a
    }

    function test_layout() {
        var a = show({})
        compare(a.width, 600)
        compare(a.height, 380)
        verify(!a.headerItem.visible)
        verify(!a.footerItem.visible)
        compare(a.productNameTextItem.text, "Client")
        compare(a.productNameTextItem.font.pixelSize, 32)
        compare(a.logoItem.status, Image.Ready)
        compare(a.versionTextItem.text, "5.1.2")
        compare(a.licenseTextItem.text, "Licensed to the user")
        compare(a.versionTextItem.parent.width, 160)
        compare(a.licenseTextItem.parent.width, 290)
        compare(a.feedbackTextItem.parent.width, 160)
        compare(a.closeButtonItem.width, 24)
        compare(a.closeButtonItem.iconItem.width, 16)
        // The close button sits in the top right corner.
        var corner = a.closeButtonItem.mapToItem(a.contentItem, a.closeButtonItem.width, 0)
        verify(corner.x > a.width - 20 && corner.y < 20)
    }

    function test_headings() {
        var a = show({})
        // Shown through the kit's translator.
        compare(a.versionHeaderText, qsTranslate("HLAbout", "Version"))
        compare(a.licenseHeaderText, qsTranslate("HLAbout", "License"))
        compare(a.feedbackHeaderText, qsTranslate("HLAbout", "Feedback"))
        compare(a.siteHeaderText, qsTranslate("HLAbout", "Developer's website"))
        compare(a.versionTextItem.parent.children[0].text, a.versionHeaderText)
        verify(a.versionTextItem.parent.children[0].font.bold)
    }

    function test_links_data() {
        return [
            { tag: "placeholders", props: {}, feedback: "support@example.com", site: "https://www.example.com" },
            { tag: "program's own", props: { supportEmail: "help@vendor.test", siteUrl: "https://vendor.test" },
              feedback: "help@vendor.test", site: "https://vendor.test" },
        ]
    }
    function test_links(data) {
        var a = show(data.props)
        compare(a.feedbackText, "<a href=\"emailClicked\">" + data.feedback + "</a>")
        compare(a.siteText, "<a href=\"" + data.site + "\">" + data.site + "</a>")
        compare(a.feedbackTextItem.textFormat, Text.RichText)
        // The feedback link names its target for the program to handle.
        linkSpy.target = a.feedbackTextItem
        linkSpy.clear()
        var t = a.feedbackTextItem
        mouseClick(t, 5, t.height / 2)
        compare(linkSpy.count, 1)
        compare(linkSpy.signalArguments[0][0], "emailClicked")
    }

    function test_closeButton() {
        var a = show({})
        mouseClick(a.closeButtonItem)
        tryCompare(a, "opened", false)
    }
}

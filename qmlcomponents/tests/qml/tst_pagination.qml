import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The table's page controls: the three types, page bounds, and the page
// list that waits for the page count to settle.
TestCase {
    name: "HLTableViewPagination"
    when: windowShown

    Window {
        id: window
        width: 900
        height: 200
        visible: true
    }

    Component {
        id: paginationComponent
        HLTableViewPagination {}
    }
    function make(props) {
        var p = createTemporaryObject(paginationComponent, window.contentItem, props)
        waitForRendering(p)
        return p
    }

    function test_externalText_data() {
        return [
            { tag: "page 3 of 5, 10 each", page: 3, size: 10, pages: 5, first: 21, last: 30 },
            { tag: "first page", page: 1, size: 25, pages: 2, first: 1, last: 25 },
        ]
    }
    function test_externalText(data) {
        var p = make({ type: HLTableViewPaginationType.External, currentPage: data.page,
                       elementsInPage: data.size, numberOfPage: data.pages })
        // In the kit's language of the moment (its plug-in starts in Russian).
        compare(p.currentPageTextItem.text,
                qsTranslate("HLTableViewPagination", "%1 - %2 from %3").arg(data.first).arg(data.last).arg(50))
        verify(p.currentPageTextItem.visible)
        compare(p.pageChooserItem.displayText,
                qsTranslate("HLTableViewPagination", "%1 from %2 page.").arg(data.page).arg(data.pages))
        verify(!p.firstPageButtonItem.visible && !p.lastPageButtonItem.visible)
    }

    // Choosing a page size sets elementsInPage.
    function test_externalPageSize() {
        var p = make({ type: HLTableViewPaginationType.External, elementsInPage: 10, numberOfPage: 5 })
        compare(p.elementsInPageItem.currentIndex, 1)
        p.elementsInPageItem.comboBoxItem.activated(3)
        compare(p.elementsInPage, 50)
        p.pageChooserItem.comboBoxItem.activated(3)
        compare(p.currentPage, 4)
    }

    function test_bounds_data() {
        return [
            { tag: "next stops at the last", page: 5, pages: 5, step: "increaseCurrentPage", expected: 5 },
            { tag: "next", page: 2, pages: 5, step: "increaseCurrentPage", expected: 3 },
            { tag: "previous stops at 1", page: 1, pages: 5, step: "decreaseCurrentPage", expected: 1 },
            { tag: "previous", page: 4, pages: 5, step: "decreaseCurrentPage", expected: 3 },
            { tag: "no pages", page: 1, pages: 0, step: "increaseCurrentPage", expected: 1 },
        ]
    }
    function test_bounds(data) {
        var p = make({ currentPage: data.page, numberOfPage: data.pages })
        p[data.step]()
        compare(p.currentPage, data.expected)
    }

    function test_defaultButtons_data() {
        return [
            { tag: "first page", page: 1, first: false, next: true },
            { tag: "middle", page: 2, first: true, next: true },
            { tag: "last page", page: 3, first: true, next: false },
        ]
    }
    function test_defaultButtons(data) {
        var p = make({ currentPage: data.page, numberOfPage: 3 })
        compare(p.firstPageButtonItem.enabled, data.first)
        compare(p.prevPageButtonItem.enabled, data.first)
        compare(p.nextPageButtonItem.enabled, data.next)
        compare(p.lastPageButtonItem.enabled, data.next)
        verify(!p.currentPageTextItem.visible)
    }

    function test_clicksMovePages() {
        var p = make({ currentPage: 2, numberOfPage: 4 })
        tryCompare(p, "pageNumbers", [1, 2, 3, 4])
        mouseClick(p.nextPageButtonItem)
        compare(p.currentPage, 3)
        mouseClick(p.lastPageButtonItem)
        compare(p.currentPage, 4)
        mouseClick(p.firstPageButtonItem)
        compare(p.currentPage, 1)
    }

    // Filtering changes the page count many times in a row: the list
    // follows only once the count has been quiet.
    function test_pageListWaitsForQuiet() {
        var p = make({ numberOfPage: 2 })
        compare(p.pageNumbers, [1, 2])
        p.numberOfPage = 7
        p.numberOfPage = 5
        p.numberOfPage = 3
        compare(p.pageNumbers, [1, 2])
        tryCompare(p, "pageNumbers", [1, 2, 3])
    }
}

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>HLAbout</name>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>License</source>
        <translation>License</translation>
    </message>
    <message>
        <source>Feedback</source>
        <translation>Feedback</translation>
    </message>
    <message>
        <source>Developer's website</source>
        <translation>Developer's website</translation>
    </message>
</context>
<context>
    <name>HLCalendarPopup</name>
    <message>
        <source>Last 7 days</source>
        <translation>Last 7 days</translation>
    </message>
    <message>
        <source>Last 14 days</source>
        <translation>Last 14 days</translation>
    </message>
    <message>
        <source>Last 30 days</source>
        <translation>Last 30 days</translation>
    </message>
    <message>
        <source>Last 12 month</source>
        <translation>Last 12 month</translation>
    </message>
    <message>
        <source>Arbitrary range</source>
        <translation>Arbitrary range</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>HLPopup</name>
    <message>
        <source>First button</source>
        <translation>First button</translation>
    </message>
    <message>
        <source>Second button</source>
        <translation>Second button</translation>
    </message>
</context>
<context>
    <name>HLTableView</name>
    <message>
        <source>No data available</source>
        <translation>No data available</translation>
    </message>
</context>
<context>
    <name>HLTableViewPagination</name>
    <message>
        <source>Number:</source>
        <translation>Number:</translation>
    </message>
    <message>
        <source>Page</source>
        <translation>Page</translation>
    </message>
    <message>
        <source>%1 - %2 from %3</source>
        <translation>%1 - %2 from %3</translation>
    </message>
    <message>
        <source>%1 from %2 page.</source>
        <translation>%1 from %2 page.</translation>
    </message>
</context>
<context>
    <name>HLTreeView</name>
    <message>
        <source>No data available</source>
        <translation>No data available</translation>
    </message>
</context>
</TS>

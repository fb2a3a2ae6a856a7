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
</context>
<context>
    <name>HLCalendarPopup</name>
    <message>
        <source>Last 7 days</source>
        <translation>Last 7 days</translation>
    </message>
</context>
</TS>

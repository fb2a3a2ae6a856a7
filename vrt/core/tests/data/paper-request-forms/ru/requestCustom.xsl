<?xml version="1.0" encoding="utf-8"?>
<!-- A minimal printable request form: every parameter of the document as one table row. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="utf-8"/>
  <xsl:template match="/Request">
    <html>
      <head><title>requestCustom (ru)</title></head>
      <body>
        <table>
          <xsl:for-each select="Param">
            <tr><td><xsl:value-of select="@id"/></td><td><xsl:value-of select="."/></td></tr>
          </xsl:for-each>
        </table>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>

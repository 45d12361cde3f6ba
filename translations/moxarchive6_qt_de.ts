<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>Mox7Zip</name>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>%1 is a directory in the archive already</source>
        <translation>%1 ist im Archiv bereits ein Verzeichnis</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>Could not get underlying device</source>
        <translation>Das zugrunde liegende Gerät ist nicht verfügbar</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>Read header failed</source>
        <translation>Lesen des Kopfes fehlgeschlagen</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>Check signature failed</source>
        <translation>Prüfung der Signatur fehlgeschlagen</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>Bad CRC</source>
        <translation>Falsche CRC</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>Next header size is too big</source>
        <translation>Die Größe des nächsten Kopfes ist zu groß</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>The offset of the next header is negative</source>
        <translation>Der Versatz des nächsten Kopfes ist negativ</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>Failed read next header size; should read %1, read %2</source>
        <translation>Lesen des nächsten Kopfes fehlgeschlagen; zu lesen waren %1, gelesen wurden %2</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>Bad next header CRC</source>
        <translation>Falsche CRC des nächsten Kopfes</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>Wrong header type</source>
        <translation>Falscher Kopftyp</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipmemberdevice.cpp"/>
        <source>Could not decode %1: %2</source>
        <translation>%1 konnte nicht dekodiert werden: %2</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipfiles.cpp"/>
        <source>the link target is too long</source>
        <translation>das Ziel der Verknüpfung ist zu lang</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>Could not decode the archive header: %1</source>
        <translation>Der Archivkopf konnte nicht dekodiert werden: %1</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>Error in header</source>
        <translation>Fehler im Kopf</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>Archive properties and additional streams in the header are not supported</source>
        <translation>Archiveigenschaften und zusätzliche Datenströme im Kopf werden nicht unterstützt</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>Error while reading main streams information</source>
        <translation>Fehler beim Lesen der Informationen über die Hauptdatenströme</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>Error while reading header</source>
        <translation>Fehler beim Lesen des Kopfes</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip.cpp"/>
        <source>No file currently selected</source>
        <translation>Derzeit ist keine Datei ausgewählt</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipcoder.cpp"/>
        <source>the packed data could not be read</source>
        <translation>die gepackten Daten konnten nicht gelesen werden</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipcoder.cpp"/>
        <source>data error</source>
        <translation>Datenfehler</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipcoder.cpp"/>
        <source>the data ends early</source>
        <translation>die Daten enden vorzeitig</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipcoder.cpp"/>
        <source>invalid coder properties</source>
        <translation>ungültige Kodierereigenschaften</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipcoder.cpp"/>
        <source>the decoder could not be set up</source>
        <translation>der Dekodierer konnte nicht eingerichtet werden</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipcoder.cpp"/>
        <source>the %1 filter is not available in this system's liblzma</source>
        <translation>der Filter %1 ist in der liblzma dieses Systems nicht verfügbar</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipcoder.cpp"/>
        <source>damaged BCJ2 data</source>
        <translation>beschädigte BCJ2-Daten</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipcoder.cpp"/>
        <source>with id %1</source>
        <translation>mit der Kennung %1</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipcoder.cpp"/>
        <source>%1 (method id %2)</source>
        <translation>%1 (Methodenkennung %2)</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipcoder.cpp"/>
        <source>unsupported compression method %1</source>
        <translation>nicht unterstützte Kompressionsmethode %1</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipcoder.cpp"/>
        <source>encrypted data is not supported (%1)</source>
        <translation>verschlüsselte Daten werden nicht unterstützt (%1)</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipcoder.cpp"/>
        <source>unsupported coder layout</source>
        <translation>nicht unterstützte Anordnung der Kodierer</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipdecode.cpp"/>
        <source>the packed data lies beyond the end of the archive</source>
        <translation>die gepackten Daten liegen hinter dem Ende des Archivs</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipdecode.cpp"/>
        <source>CRC mismatch</source>
        <translation>CRC stimmt nicht überein</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipfiles.cpp"/>
        <source>Invalid number of files in the header</source>
        <translation>Ungültige Anzahl von Dateien im Kopf</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipfiles.cpp"/>
        <source>Error reading modification time</source>
        <translation>Fehler beim Lesen der Änderungszeit</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipfiles.cpp"/>
        <source>The padding of the files information is not zero</source>
        <translation>Die Auffüllung der Dateiinformationen ist nicht null</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipfiles.cpp"/>
        <source>A property of the files information takes %1 bytes, but its size says %2</source>
        <translation>Eine Eigenschaft der Dateiinformationen belegt %1 Bytes, ihre Größe nennt aber %2</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipfiles.cpp"/>
        <source>The files in the header do not match its streams</source>
        <translation>Die Dateien im Kopf passen nicht zu seinen Datenströmen</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipfiles.cpp"/>
        <source>Could not decode %1 of the files, among them %2</source>
        <translation>%1 der Dateien konnten nicht dekodiert werden, darunter %2</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipwriter.cpp"/>
        <source>Cannot rewrite %1: %2</source>
        <translation>%1 kann nicht neu geschrieben werden: %2</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipwriter.cpp"/>
        <source>Could not compress the files</source>
        <translation>Die Dateien konnten nicht komprimiert werden</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipwriter.cpp"/>
        <source>Could not write the archive: %1</source>
        <translation>Das Archiv konnte nicht geschrieben werden: %1</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipwriter.cpp"/>
        <source>Cannot write %1: a file of the archive lies on its path, or it lies too deep</source>
        <translation>%1 kann nicht geschrieben werden: eine Datei des Archivs liegt auf seinem Pfad, oder es liegt zu tief</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipwriter.cpp"/>
        <source>Failed while encoding header</source>
        <translation>Fehler beim Kodieren des Kopfes</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip_p.cpp"/>
        <source>The streams information of the header repeats a part or has them out of order</source>
        <translation>Die Angaben zu den Datenströmen im Kopf wiederholen einen Teil oder stehen in falscher Reihenfolge</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip_p.cpp"/>
        <source>The header lists more packed streams than it can hold</source>
        <translation>Der Kopf nennt mehr gepackte Datenströme, als er fassen kann</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip_p.cpp"/>
        <source>The header lists more folders than it can hold</source>
        <translation>Der Kopf nennt mehr Blöcke, als er fassen kann</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip_p.cpp"/>
        <source>The substreams information repeats its counts</source>
        <translation>Die Angaben zu den Teilströmen wiederholen ihre Anzahlen</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip_p.cpp"/>
        <source>The substreams information repeats its CRCs</source>
        <translation>Die Angaben zu den Teilströmen wiederholen ihre CRCs</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zip_p.cpp"/>
        <source>The folders of the header do not match its streams</source>
        <translation>Die Blöcke im Kopf passen nicht zu seinen Datenströmen</translation>
    </message>
    <message>
        <location filename="../src/sevenzip/mox7zipdecode.cpp"/>
        <source>the folders do not match the streams</source>
        <translation>die Blöcke passen nicht zu den Datenströmen</translation>
    </message>
</context>
<context>
    <name>MoxAr</name>
    <message>
        <location filename="../src/ar/moxar.cpp"/>
        <source>Unsupported mode %1</source>
        <translation>Nicht unterstützter Modus %1</translation>
    </message>
    <message>
        <location filename="../src/ar/moxar.cpp"/>
        <source>Invalid main magic</source>
        <translation>Ungültige Hauptkennung</translation>
    </message>
    <message>
        <location filename="../src/ar/moxar.cpp"/>
        <source>Invalid magic</source>
        <translation>Ungültige Kennung</translation>
    </message>
    <message>
        <location filename="../src/ar/moxar.cpp"/>
        <source>Invalid size</source>
        <translation>Ungültige Größe</translation>
    </message>
    <message>
        <location filename="../src/ar/moxar.cpp"/>
        <source>Invalid longfilename reference</source>
        <translation>Ungültiger Verweis auf einen langen Dateinamen</translation>
    </message>
    <message>
        <location filename="../src/ar/moxar.cpp"/>
        <source>Invalid longfilename position reference</source>
        <translation>Ungültiger Positionsverweis auf einen langen Dateinamen</translation>
    </message>
    <message>
        <location filename="../src/ar/moxar.cpp"/>
        <source>The archive is cut short inside %1</source>
        <translation>Das Archiv bricht innerhalb von %1 ab</translation>
    </message>
    <message>
        <location filename="../src/ar/moxar.cpp"/>
        <source>The archive is cut short after %1</source>
        <translation>Das Archiv bricht nach %1 ab</translation>
    </message>
    <message>
        <location filename="../src/ar/moxar.cpp"/>
        <source>The archive is cut short before its first member</source>
        <translation>Das Archiv bricht vor seinem ersten Eintrag ab</translation>
    </message>
    <message>
        <location filename="../src/ar/moxar.cpp"/>
        <source>Invalid 64-bit symbol table</source>
        <translation>Ungültige 64-Bit-Symboltabelle</translation>
    </message>
    <message>
        <location filename="../src/ar/moxar.cpp"/>
        <source>Invalid BSD long name length</source>
        <translation>Ungültige Länge eines langen BSD-Namens</translation>
    </message>
</context>
<context>
    <name>MoxArchive</name>
    <message>
        <location filename="../src/core/moxarchiveprogress.cpp"/>
        <source>The operation was cancelled</source>
        <translation>Der Vorgang wurde abgebrochen</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Compression level %1 is out of range: use 0 (fastest) to 9 (smallest), or -1 for the format&apos;s default</source>
        <translation>Die Kompressionsstufe %1 liegt außerhalb des Bereichs: 0 (am schnellsten) bis 9 (am kleinsten), oder -1 für die Voreinstellung des Formats</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Nothing more can be written: an earlier write failed and left the archive damaged (%1)</source>
        <translation>Es kann nichts mehr geschrieben werden: Ein früherer Schreibvorgang ist fehlgeschlagen und hat das Archiv beschädigt (%1)</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>This archive format can only be read</source>
        <translation>Dieses Archivformat kann nur gelesen werden</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Application error: the archive must be open before being written into</source>
        <translation>Anwendungsfehler: Das Archiv muss geöffnet sein, bevor in es geschrieben wird</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Application error: attempted to write into an archive not open for writing</source>
        <translation>Anwendungsfehler: Es wurde versucht, in ein nicht zum Schreiben geöffnetes Archiv zu schreiben</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>No filename or device was specified</source>
        <translation>Weder Dateiname noch Gerät wurde angegeben</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Cannot open %1: %2</source>
        <translation>%1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Cannot open %1: it does not exist</source>
        <translation>%1 kann nicht geöffnet werden: die Datei existiert nicht</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Cannot open %1: it is a directory</source>
        <translation>%1 kann nicht geöffnet werden: es ist ein Verzeichnis</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Cannot open %1: the file is empty (%2)</source>
        <translation>%1 kann nicht geöffnet werden: die Datei ist leer (%2)</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Cannot open %1: it is not in the %2 format (%3)</source>
        <translation>%1 kann nicht geöffnet werden: die Datei ist nicht im Format %2 (%3)</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Cannot open %1: it is damaged (%2)</source>
        <translation>%1 kann nicht geöffnet werden: die Datei ist beschädigt (%2)</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Cannot open %1: it is cut short at byte %2 (%3)</source>
        <translation>%1 kann nicht geöffnet werden: die Datei endet vorzeitig bei Byte %2 (%3)</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Could not open device in mode %1</source>
        <translation>Das Gerät konnte nicht im Modus %1 geöffnet werden</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>QSaveFile creation for %1 failed: %2</source>
        <translation>Erzeugen der QSaveFile für %1 fehlgeschlagen: %2</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Unsupported mode %1</source>
        <translation>Nicht unterstützter Modus %1</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Archive already closed</source>
        <translation>Archiv ist bereits geschlossen</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Writing failed: %1</source>
        <translation>Schreiben fehlgeschlagen: %1</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>no device</source>
        <translation>kein Gerät</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Refusing the entry name &quot;%1&quot;: nothing is left of it once leading slashes and &quot;.&quot; components are removed</source>
        <translation>Der Eintragsname „%1“ wird abgelehnt: Nach Entfernen führender Schrägstriche und der „.“-Bestandteile bleibt nichts von ihm übrig</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Refusing the entry name &quot;%1&quot;: a &quot;..&quot; component could place it outside the folder the archive is extracted to</source>
        <translation>Der Eintragsname „%1“ wird abgelehnt: Ein „..“-Bestandteil könnte ihn außerhalb des Ordners ablegen, in den das Archiv entpackt wird</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Refusing the entry name &quot;%1&quot;: it contains a NUL character, where readers would cut it short</source>
        <translation>Der Eintragsname „%1“ wird abgelehnt: Er enthält ein NUL-Zeichen, an dem Leseprogramme ihn abschneiden würden</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Refusing the entry name &quot;%1&quot;: it runs through the symbolic link &quot;%2&quot; written earlier, which extractors may follow out of their folder</source>
        <translation>Der Eintragsname „%1“ wird abgelehnt: Er führt durch die zuvor geschriebene symbolische Verknüpfung „%2“, der Entpackprogramme aus ihrem Ordner hinaus folgen können</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Refusing the entry name &quot;%1&quot;: a symbolic link of that name was written earlier, and extractors may write through it</source>
        <translation>Der Eintragsname „%1“ wird abgelehnt: Eine symbolische Verknüpfung dieses Namens wurde zuvor geschrieben, und Entpackprogramme könnten durch sie hindurch schreiben</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>No file is being written: prepareWriting() refused its name</source>
        <translation>Es wird keine Datei geschrieben: prepareWriting() hat ihren Namen abgelehnt</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive_addlocal.cpp"/>
        <source>%1 doesn't exist or is not a regular file.</source>
        <translation>%1 existiert nicht oder ist keine reguläre Datei.</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive_addlocal.cpp"/>
        <source>Couldn't open file %1: %2</source>
        <translation>Datei %1 konnte nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive_addlocal.cpp"/>
        <source>the file became shorter while it was read</source>
        <translation>die Datei ist während des Lesens kürzer geworden</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive_addlocal.cpp"/>
        <source>Couldn't read file %1: %2</source>
        <translation>Datei %1 konnte nicht gelesen werden: %2</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive_addlocal.cpp"/>
        <source>Directory %1 does not exist</source>
        <translation>Verzeichnis %1 existiert nicht</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchive_addlocal.cpp"/>
        <source>Application error: %1 files given with %2 names</source>
        <translation>Anwendungsfehler: %1 Dateien mit %2 Namen angegeben</translation>
    </message>
    <message>
        <location filename="../src/core/moxextractionroot.cpp"/>
        <source>Could not create directory %1</source>
        <translation>Verzeichnis %1 konnte nicht angelegt werden</translation>
    </message>
    <message>
        <location filename="../src/core/moxextractionroot.cpp"/>
        <source>Could not open directory %1: %2</source>
        <translation>Verzeichnis %1 konnte nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <location filename="../src/core/moxextractionroot.cpp"/>
        <source>Could not create directory %1: %2</source>
        <translation>Verzeichnis %1 konnte nicht angelegt werden: %2</translation>
    </message>
    <message>
        <location filename="../src/core/moxextractionroot.cpp"/>
        <source>Refusing to extract into %1: the path runs through a symbolic link</source>
        <translation>Entpacken nach %1 verweigert: Der Pfad führt über eine symbolische Verknüpfung</translation>
    </message>
    <message>
        <location filename="../src/core/moxextractionroot.cpp"/>
        <source>Refusing to extract %1: the name leads out of its directory</source>
        <translation>Entpacken von %1 verweigert: Der Name führt aus seinem Verzeichnis hinaus</translation>
    </message>
    <message>
        <location filename="../src/core/moxextractionroot.cpp"/>
        <source>Could not create file %1: %2</source>
        <translation>Datei %1 konnte nicht angelegt werden: %2</translation>
    </message>
    <message>
        <location filename="../src/core/moxextractionroot.cpp"/>
        <source>Could not read the contents of %1</source>
        <translation>Der Inhalt von %1 konnte nicht gelesen werden</translation>
    </message>
    <message>
        <location filename="../src/core/moxextractionroot.cpp"/>
        <source>Could not read the contents of %1: %2</source>
        <translation>Der Inhalt von %1 konnte nicht gelesen werden: %2</translation>
    </message>
    <message>
        <location filename="../src/core/moxextractionroot.cpp"/>
        <source>Could not write %1: %2</source>
        <translation>%1 konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <location filename="../src/core/moxlimitediodevice.cpp"/>
        <source>The archive of %1 is closed</source>
        <translation>Das Archiv von %1 ist geschlossen</translation>
    </message>
    <message>
        <location filename="../src/core/moxextractionroot.cpp"/>
        <source>The contents of %1 are incomplete: %2 bytes are missing</source>
        <translation>Der Inhalt von %1 ist unvollständig: %2 Bytes fehlen</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchiveentry_extract.cpp"/>
        <source>Refusing to extract %1: it lies outside the destination</source>
        <translation>Entpacken von %1 verweigert: Es liegt außerhalb des Ziels</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchiveentry_extract.cpp"/>
        <source>No entry %1 in the archive</source>
        <translation>Kein Eintrag %1 im Archiv</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchiveentry_extract.cpp"/>
        <source>Could not create symbolic link %1: %2</source>
        <translation>Symbolische Verknüpfung %1 konnte nicht angelegt werden: %2</translation>
    </message>
    <message>
        <location filename="../src/core/moxextractionroot.cpp"/>
        <source>Could not create FIFO %1: %2</source>
        <translation>FIFO %1 konnte nicht angelegt werden: %2</translation>
    </message>
</context>
<context>
    <name>MoxArchiveFormat</name>
    <message>
        <location filename="../src/core/moxarchiveformat.cpp"/>
        <source>Unsupported mode %1</source>
        <translation>Nicht unterstützter Modus %1</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchiveformat.cpp"/>
        <source>The name does not show an archive format this library writes</source>
        <translation>Der Name lässt kein Archivformat erkennen, das diese Bibliothek schreibt</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchiveformat.cpp"/>
        <source>Cannot read the file: %1</source>
        <translation>Die Datei kann nicht gelesen werden: %1</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchiveformat.cpp"/>
        <source>Neither the content nor the name shows an archive format this library reads</source>
        <translation>Weder der Inhalt noch der Name lässt ein Archivformat erkennen, das diese Bibliothek liest</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchiveformat.cpp"/>
        <source>The library reads %1 archives but does not write them</source>
        <translation>Die Bibliothek liest %1-Archive, schreibt sie aber nicht</translation>
    </message>
    <message>
        <location filename="../src/core/moxarchiveformat.cpp"/>
        <source>The library cannot add to %1 archives</source>
        <translation>Die Bibliothek kann %1-Archiven nichts hinzufügen</translation>
    </message>
</context>
<context>
    <name>MoxArchivePrivate</name>
    <message>
        <location filename="../src/core/moxarchive.cpp"/>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
</context>
<context>
    <name>MoxCompressionDevice</name>
    <message>
        <location filename="../src/compression/moxcompressionlevel.cpp"/>
        <source>Compression level %1 is out of range for %2 compression, which takes %3 to %4 (or -1 for its default)</source>
        <translation>Die Kompressionsstufe %1 liegt außerhalb des Bereichs der Kompression %2, die %3 bis %4 annimmt (oder -1 für ihre Voreinstellung)</translation>
    </message>
    <message>
        <location filename="../src/compression/moxcompressiondevice.cpp"/>
        <source>The compression level cannot change while the stream is being written</source>
        <translation>Die Kompressionsstufe kann nicht geändert werden, während der Datenstrom geschrieben wird</translation>
    </message>
    <message>
        <location filename="../src/compression/moxcompressiondevice.cpp"/>
        <source>Could not read: %1</source>
        <translation>Lesen fehlgeschlagen: %1</translation>
    </message>
    <message>
        <location filename="../src/compression/moxcompressiondevice.cpp"/>
        <source>Unexpected end of compressed data</source>
        <translation>Unerwartetes Ende der komprimierten Daten</translation>
    </message>
    <message>
        <location filename="../src/compression/moxcompressiondevice.cpp"/>
        <source>Corrupt compressed data</source>
        <translation>Beschädigte komprimierte Daten</translation>
    </message>
    <message>
        <location filename="../src/compression/moxcompressiondevice.cpp"/>
        <source>Could not compress the data</source>
        <translation>Die Daten konnten nicht komprimiert werden</translation>
    </message>
    <message>
        <location filename="../src/compression/moxcompressiondevice.cpp"/>
        <source>Could not write. Partition full?</source>
        <translation>Schreiben fehlgeschlagen. Partition voll?</translation>
    </message>
    <message>
        <location filename="../src/compression/moxcompressiondevice.cpp"/>
        <source>Ignoring %1 bytes after the end of the compressed data</source>
        <translation>%1 Bytes nach dem Ende der komprimierten Daten werden ignoriert</translation>
    </message>
</context>
<context>
    <name>MoxRcc</name>
    <message>
        <location filename="../src/rcc/moxrcc.cpp"/>
        <source>Unsupported mode %1</source>
        <translation>Nicht unterstützter Modus %1</translation>
    </message>
    <message>
        <location filename="../src/rcc/moxrcc.cpp"/>
        <source>Failed to register resource %1 under prefix %2</source>
        <translation>Ressource %1 konnte nicht unter dem Präfix %2 registriert werden</translation>
    </message>
</context>
<context>
    <name>MoxTar</name>
    <message>
        <location filename="../src/tar/moxtarsequential.cpp"/>
        <source>Application error: an open archive cannot be read sequentially</source>
        <translation>Anwendungsfehler: ein geöffnetes Archiv kann nicht sequenziell gelesen werden</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtarstreamwindow.cpp"/>
        <source>Byte %1 of the archive is no longer there: it is read once, from front to back, and stands at byte %2</source>
        <translation>Byte %1 des Archivs ist nicht mehr vorhanden: es wird einmal von vorn nach hinten gelesen und steht bei Byte %2</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtarstreamwindow.cpp"/>
        <source>The archive could not be read on</source>
        <translation>Das Archiv konnte nicht weiter gelesen werden</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtarsparse.cpp"/>
        <source>The sparse map of %1 is damaged</source>
        <translation>Die Sparse-Tabelle von %1 ist beschädigt</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>Could not get underlying device</source>
        <translation>Das zugrunde liegende Gerät ist nicht verfügbar</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>Could not read tar header</source>
        <translation>Der TAR-Kopf konnte nicht gelesen werden</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>Could not read tar header: %1</source>
        <translation>Der TAR-Kopf konnte nicht gelesen werden: %1</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>The archive is cut short inside %1</source>
        <translation>Das Archiv bricht innerhalb von %1 ab</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>The archive is cut short after %1</source>
        <translation>Das Archiv bricht nach %1 ab</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>The archive is cut short before its first member</source>
        <translation>Das Archiv bricht vor seinem ersten Eintrag ab</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>Application error: attempted to write into non-writable TAR file</source>
        <translation>Anwendungsfehler: Versuch, in eine nicht beschreibbare TAR-Datei zu schreiben</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>Failed to write end of archive: %1</source>
        <translation>Schreiben des Archivendes fehlgeschlagen: %1</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>Application limitation: Can not add file larger than %1 bytes</source>
        <translation>Einschränkung der Anwendung: Dateien größer als %1 Bytes können nicht hinzugefügt werden</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>Application error: negative file size %1</source>
        <translation>Anwendungsfehler: negative Dateigröße %1</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>Application error: empty entry name in TAR file</source>
        <translation>Anwendungsfehler: leerer Eintragsname in der TAR-Datei</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>Failed to write header: %1</source>
        <translation>Schreiben des Kopfes fehlgeschlagen: %1</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>Couldn't write alignment: %1</source>
        <translation>Die Ausrichtung konnte nicht geschrieben werden: %1</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>Application error: no file is being written; call prepareWriting() first</source>
        <translation>Anwendungsfehler: Es wird keine Datei geschrieben; zuerst prepareWriting() aufrufen</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>Application error: %1 bytes written to %2, more than the %3 bytes given to prepareWriting()</source>
        <translation>Anwendungsfehler: %1 Bytes in %2 geschrieben, mehr als die %3 Bytes, die prepareWriting() angegeben wurden</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtar.cpp"/>
        <source>Application error: %1 bytes written to %2, fewer than the %3 bytes given to prepareWriting()</source>
        <translation>Anwendungsfehler: %1 Bytes in %2 geschrieben, weniger als die %3 Bytes, die prepareWriting() angegeben wurden</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtartempcopy.cpp"/>
        <source>File %1 does not exist</source>
        <translation>Die Datei %1 existiert nicht</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtartempcopy.cpp"/>
        <source>Archive %1 is corrupt</source>
        <translation>Das Archiv %1 ist beschädigt</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtartempcopy.cpp"/>
        <source>The archive is corrupt</source>
        <translation>Das Archiv ist beschädigt</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtartempcopy.cpp"/>
        <source>Could not write the temporary copy %1: %2</source>
        <translation>Die temporäre Kopie %1 konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtartempcopy.cpp"/>
        <source>The decompressed contents of %1 exceed the limit of %2 bytes</source>
        <translation>Der entpackte Inhalt von %1 überschreitet die Grenze von %2 Bytes</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtartempcopy.cpp"/>
        <source>The decompressed contents exceed the limit of %1 bytes</source>
        <translation>Der entpackte Inhalt überschreitet die Grenze von %1 Bytes</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtartempcopy.cpp"/>
        <source>Not enough free space in the temporary folder %1 to decompress %2: the copy needs more than %3, %4 are left and %5 must stay free</source>
        <translation>Nicht genug freier Platz im temporären Ordner %1, um %2 zu entpacken: Die Kopie braucht mehr als %3, %4 sind noch frei und %5 müssen frei bleiben</translation>
    </message>
    <message>
        <location filename="../src/tar/moxtartempcopy.cpp"/>
        <source>Failed to write back temp file: %1</source>
        <translation>Die temporäre Datei konnte nicht zurückgeschrieben werden: %1</translation>
    </message>
</context>
<context>
    <name>MoxZip</name>
    <message>
        <location filename="../src/zip/moxzip.cpp"/>
        <source>The ZIP file has no device to write to</source>
        <translation>Die ZIP-Datei hat kein Gerät zum Schreiben</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzip.cpp"/>
        <source>%1 of the members use a compression method that is not supported, among them %2 (method %3)</source>
        <translation>%1 der Einträge verwenden eine nicht unterstützte Kompressionsmethode, darunter %2 (Methode %3)</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzip.cpp"/>
        <source>Cannot seek in ZIP file: %1</source>
        <translation>Positionieren in der ZIP-Datei nicht möglich: %1</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzip.cpp"/>
        <source>Invalid name for a ZIP member: &quot;%1&quot;</source>
        <translation>Ungültiger Name für einen ZIP-Eintrag: „%1“</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzip.cpp"/>
        <source>Could not write to the archive: %1</source>
        <translation>Schreiben in das Archiv nicht möglich: %1</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzip.cpp"/>
        <source>File %1 is in folder %2, but %3 is actually a file.</source>
        <translation>Die Datei %1 liegt im Ordner %2, aber %3 ist in Wirklichkeit eine Datei.</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzip.cpp"/>
        <source>Could not open compression device: %1</source>
        <translation>Das Kompressionsgerät konnte nicht geöffnet werden: %1</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzip.cpp"/>
        <source>No file or device</source>
        <translation>Keine Datei und kein Gerät</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzip.cpp"/>
        <source>Error writing data: %1</source>
        <translation>Fehler beim Schreiben der Daten: %1</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzip.cpp"/>
        <source>Could not compress %1</source>
        <translation>%1 konnte nicht komprimiert werden</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzip.cpp"/>
        <source>invalid data</source>
        <translation>ungültige Daten</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzip.cpp"/>
        <source>%1 reaches 4 GiB, but its size was not given when it was started; pass the size to prepareWriting() to store it in ZIP64 form</source>
        <translation>%1 erreicht 4 GiB, aber seine Größe wurde beim Beginnen nicht angegeben; übergeben Sie die Größe an prepareWriting(), um es im ZIP64-Format zu speichern</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzip.cpp"/>
        <source>Could not seek to next file header: %1</source>
        <translation>Positionieren auf den nächsten Dateikopf fehlgeschlagen: %1</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzip.cpp"/>
        <source>Could not write file header: %1</source>
        <translation>Der Dateikopf konnte nicht geschrieben werden: %1</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzip.cpp"/>
        <source>Could not write central dir record: %1</source>
        <translation>Der Eintrag des zentralen Verzeichnisses konnte nicht geschrieben werden: %1</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP file. Unexpected end of file. (Error code: %1)</source>
        <translation>Ungültige ZIP-Datei. Unerwartetes Dateiende. (Fehlercode: %1)</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP File. Broken ExtraField.</source>
        <translation>Ungültige ZIP-Datei. Beschädigtes Zusatzfeld.</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP file. Unrecognized header at offset %1</source>
        <translation>Ungültige ZIP-Datei. Unbekannter Kopf an Position %1</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP file. A member has an empty name</source>
        <translation>Ungültige ZIP-Datei. Ein Eintrag hat einen leeren Namen</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP file. Name not completely read (#2)</source>
        <translation>Ungültige ZIP-Datei. Name nicht vollständig gelesen (#2)</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Could not seek to next header token</source>
        <translation>Positionieren auf die nächste Kopfkennung fehlgeschlagen</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Could not seek to file compressed size</source>
        <translation>Positionieren auf die komprimierte Dateigröße fehlgeschlagen</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP file. Unexpected end of file. (#1)</source>
        <translation>Ungültige ZIP-Datei. Unerwartetes Dateiende. (#1)</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP file, central entry too short (not long enough for valid entry)</source>
        <translation>Ungültige ZIP-Datei, zentraler Eintrag zu kurz (nicht lang genug für einen gültigen Eintrag)</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP file, file path name length smaller or equal to zero</source>
        <translation>Ungültige ZIP-Datei, Länge des Dateipfads kleiner oder gleich null</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Could not seek to next entry</source>
        <translation>Positionieren auf den nächsten Eintrag fehlgeschlagen</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP file, found empty entry name</source>
        <translation>Ungültige ZIP-Datei, leerer Eintragsname gefunden</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP file. Unexpected end of file.</source>
        <translation>Ungültige ZIP-Datei. Unerwartetes Dateiende.</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP file. The local header of %1 lies outside the file (offset %2)</source>
        <translation>Ungültige ZIP-Datei. Der lokale Kopf von %1 liegt außerhalb der Datei (Position %2)</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP file. No local header of %1 at offset %2</source>
        <translation>Ungültige ZIP-Datei. Kein lokaler Kopf von %1 an Position %2</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP file. The data of %1 reaches beyond the end of the file</source>
        <translation>Ungültige ZIP-Datei. Die Daten von %1 reichen über das Dateiende hinaus</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP file. The data of %1 overlaps the central directory</source>
        <translation>Ungültige ZIP-Datei. Die Daten von %1 überlappen das zentrale Verzeichnis</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP file. The data of %1 overlaps the data of %2</source>
        <translation>Ungültige ZIP-Datei. Die Daten von %1 überlappen die Daten von %2</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipmemberdevice.cpp"/>
        <source>%1 is stored in %2 bytes, but its size is recorded as %3 bytes: the member is damaged</source>
        <translation>%1 ist in %2 Bytes gespeichert, seine Größe ist aber mit %3 Bytes verzeichnet: der Eintrag ist beschädigt</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipmemberdevice.cpp"/>
        <source>%1 is recorded as %2 bytes long, more than its %3 compressed bytes can hold: the member is damaged</source>
        <translation>%1 ist mit %2 Bytes verzeichnet, mehr als seine %3 komprimierten Bytes fassen können: der Eintrag ist beschädigt</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipmemberdevice.cpp"/>
        <source>The data of %1 lies outside the archive</source>
        <translation>Die Daten von %1 liegen außerhalb des Archivs</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipmemberdevice.cpp"/>
        <source>Could not read the contents of %1: %2</source>
        <translation>Der Inhalt von %1 konnte nicht gelesen werden: %2</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipmemberdevice.cpp"/>
        <source>The contents of %1 are shorter than the %2 bytes the archive records</source>
        <translation>Der Inhalt von %1 ist kürzer als die %2 Bytes, die das Archiv verzeichnet</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipmemberdevice.cpp"/>
        <source>The contents of %1 are longer than the %2 bytes the archive records</source>
        <translation>Der Inhalt von %1 ist länger als die %2 Bytes, die das Archiv verzeichnet</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipmethoddecoder.cpp"/>
        <source>The LZMA header of %1 is damaged</source>
        <translation>Der LZMA-Kopf von %1 ist beschädigt</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipmethoddecoder.cpp"/>
        <source>%1 is compressed with method %2, which cannot be read</source>
        <translation>%1 ist mit Methode %2 komprimiert, die nicht gelesen werden kann</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipmethoddecoder.cpp"/>
        <source>Could not set up the %1 decoder for %2</source>
        <translation>Der %1-Decoder für %2 konnte nicht eingerichtet werden</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>A ZIP archive can only be read from a device that can seek</source>
        <translation>Ein ZIP-Archiv kann nur von einem Gerät gelesen werden, das positionieren kann</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipreader.cpp"/>
        <source>Invalid ZIP file. The local header of %1 is cut short</source>
        <translation>Ungültige ZIP-Datei. Der lokale Kopf von %1 ist abgeschnitten</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipmemberdevice.cpp"/>
        <source>%1 is encrypted; encrypted members cannot be read</source>
        <translation>%1 ist verschlüsselt; verschlüsselte Einträge können nicht gelesen werden</translation>
    </message>
    <message>
        <location filename="../src/zip/moxzipmemberdevice.cpp"/>
        <source>The contents of %1 do not match their CRC-32 (%2 instead of %3): the member is damaged</source>
        <translation>Der Inhalt von %1 passt nicht zu seiner CRC-32 (%2 statt %3): der Eintrag ist beschädigt</translation>
    </message>
</context>
</TS>

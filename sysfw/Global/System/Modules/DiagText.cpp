// The diagnosis texts: one row of three texts (German, English, French) for
// every (source, code) a band of the table covers. Rows without a text of
// their own read "Systemdiagnose"; rows 424 and above hold it for every
// source of the last bands (39, 40, 41, 42, 141).
#include <array>
#include <cstring>

#include "Global/System/Modules/DiagIntern.h"

namespace sysfw {

// Reached only when the table is wrong: the table is then no constant and
// the build stops. Never defined.
void DiagTextOutsideItsBand();
// BuildTable calls this when a text counts more than 25 bytes. Because it is not constexpr,
// reaching the call means the table can no longer be evaluated while compiling, and the compiler
// reports an error at that call. It needs no definition, since BuildTable is used for nothing but
// the constexpr table and no call is left in the program.
void DiagTextLongerThan25Characters();

namespace {

// One more than the highest row RowOf can return: code 218 of source 41 or 141 gives 218 + 369 =
// 587. RowOf compares with this number before a row may be used as an index, so the table size and
// the offsets in RowOf have to be changed together.
constexpr UNS32 DIAG_TEXT_ROWS = 588;
// Length limit of one text in bytes, without its terminating zero. DiagTextOf therefore writes up
// to 26 bytes, and a destination buffer has to hold that many.
constexpr UNS32 DIAG_TEXT_LEN = 25;
// Number of text columns: 0 is German, 1 English and 2 French, in the order of the entries below.
// DiagTextOf uses the same number as the limit for a language it is given, so a new column also
// becomes selectable there.
constexpr UNS32 DIAG_LANGUAGES = 3;
// A named array with static storage, so its address may stand in a constant table. Each row
// without a text of its own points three times to this one array instead of holding copies.
// BuildTable does not measure it; with its 14 characters it keeps the limit of 25.
constexpr char cSystemDiagnose[] = "Systemdiagnose";

// The texts that rows have of their own: {source, code, German, English, French}.
struct ST_DIAG_TXT {
  // Has to be a source that RowOf maps below row 424, which means 3, 4, 5, 13, 22 or 31. An entry
  // for source 39, for example, would land on row 425 at the earliest and stop the build.
  UNS16 uwSource;
  // Counted within the source and added to the base of its band to give the row. The same code
  // under two sources is two different diagnoses: code 5 is row 5 for source 3 and row 23 for
  // source 4.
  UNS16 uwCode;
  // Pointers to string literals, which live as long as the program. BuildTable hands on the
  // pointers and not the characters, so the finished table refers to these same literals.
  const char* pcText[DIAG_LANGUAGES];
};
// The order of the entries does not matter, because BuildTable places each one by its source and
// code. If a pair stood here twice, the later entry would replace the earlier one without an
// error. The texts are plain ASCII with umlauts and accents written out, which keeps one character
// equal to one byte; a character encoded in several bytes would count several times against the
// limit of 25.
constexpr ST_DIAG_TXT astDiagTxt[] = {
    {3, 5, "Datenbankauftrag falsch", "Wrong database job", "Tache base donnees fausse"},
    {3, 7, "ID nicht vorhanden", "ID not present", "ID inexistant"},
    {3, 8, "Parametersatz fehlt", "Parameter set missing", "Jeu de param. manquant"},
    {3, 10, "Attribut falsch", "Wrong attribute", "Attribut faux"},
    {3, 11, "Parameter zu gross", "Parameter too large", "Parametre trop grand"},
    {3, 12, "Parameter zu klein", "Parameter too small", "Parametre trop petit"},
    {3, 13, "Liste nur lesbar", "List read only", "Liste en lecture seule"},
    {3, 14, "Element nicht vorhanden", "Element not present", "Element inexistant"},
    {3, 15, "Parameterabgleich", "Parameter alignment", "Ajustage parametres"},
    {3, 16, "Parametersatz Checksumme", "Parameter set checksum", "Checksum jeu de param."},
    {3, 17, "Parametersatz inkomp.", "Parameter set incompat.", "Jeu de param. incompat."},
    {4, 0, "Systemtakt fehlt", "System clock missing", "Horloge systeme absente"},
    {4, 13, "Syst.-Stack-Ofl.", "System stack overflow", "Debordement pile syst."},
    {4, 14, "Syst.-Stack-Ufl", "System stack underflow", "Sous-debord. pile syst."},
    {4, 15, "Controller", "Controller", "Controleur"},
    {4, 16, "Systemtakt fehlt", "System clock missing", "Horloge systeme absente"},
    {4, 17, "Fehler Temp.ext.Komponent", "Err.temp. ext.c.", "Err.temp comp ext"},
    {4, 18, "Netzstoerung o. Sicherung", "Mains fault or fuse", "Defaut reseau ou fusible"},
    {4, 19, "Netzspannungsfehler", "Mains voltage error", "Erreur tension reseau"},
    {4, 20, "keine SBM", "No ready message", "Pas de message pret"},
    {4, 21, "Netzspannung >460 V", "Mains voltage >460 V", "Tension reseau >460 V"},
    {4, 22, "Netzspannung <340 V", "Mains voltage <340 V", "Tension reseau <340 V"},
    {4, 23, "Sperrzeit fuer UE", "Lock time for inverter on", "Temps blocage marche var."},
    {4, 24, "UE-Schaltfrequenz zu hoch", "Inverter on too frequent", "Mise en marche trop freq."},
    {4, 25, "Zwischenkreis gestoert", "DC bus fault", "Defaut bus continu"},
    {4, 26, "Phasenfehler L1", "Phase failure L1", "Defaut phase L1"},
    {4, 27, "Phasenfehler L2", "Phase failure L2", "Defaut phase L2"},
    {4, 28, "Phasenfehler L3", "Phase failure L3", "Defaut phase L3"},
    {4, 29, "Phasenfolge L1/L2", "Phase sequence L1/L2", "Ordre phases L1/L2"},
    {4, 30, "Phasenfolge L1/L3", "Phase sequence L1/L3", "Ordre phases L1/L3"},
    {4, 31, "Phasenfolge L2/L3", "Phase sequence L2/L3", "Ordre phases L2/L3"},
    {4, 32, "Phasenfolge L1/L2/L3", "Phase sequence L1/L2/L3", "Ordre phases L1/L2/L3"},
    {4, 33, "Stoerung +12V", "Fault +12V", "Defaut +12V"},
    {4, 34, "Stoerung -12V", "Fault -12V", "Defaut -12V"},
    {4, 35, "Ueberspan.Zw.-Kreis", "DC bus overvoltage", "Surtension bus continu"},
    {4, 36, "Stoerung Rueckspeisung", "Regeneration fault", "Defaut recuperation"},
    {4, 37, "Bremstransistor", "Brak.transistor", "Transis. frein."},
    {4, 41, "Zwischenkreis gestoert", "DC bus fault", "Defaut bus continu"},
    {4, 49, "Warnung Temp.Kuehlluft", "Warn.cooling air", "Av. tmp.d'air ref"},
    {4, 50, "Warnung Temp.ext.Komp.", "Warn.temp.ext.c.", "Av. tmp comp. ex"},
    {4, 51, "Warnung Temp.Netzteil", "Warn. temp. power supply", "Avert. temp. alim."},
    {4, 52, "Warnung Temp.Ein/Ruecksp.", "Warn. temp. feed/regen.", "Avert. temp. alim/recup."},
    {4, 53, "Warnung Netzueberspg.", "Warn. mains overvoltage", "Avert. surtension reseau"},
    {4, 54, "Warnung Netzunterspg.", "Warn. mains undervoltage", "Avert. sous-tension res."},
    {4, 55, "Impulsgeberbruch", "Pulse encoder break", "Rupture codeur impuls."},
    {4, 56, "OPTION1", "OPTION1", "OPTION1"},
    {4, 57, "OPTION1", "OPTION1", "OPTION1"},
    {4, 58, "OPTION1", "OPTION1", "OPTION1"},
    {4, 59, "OPTION1", "OPTION1", "OPTION1"},
    {4, 60, "OPTION2", "OPTION2", "OPTION2"},
    {4, 61, "OPTION2", "OPTION2", "OPTION2"},
    {4, 62, "OPTION2", "OPTION2", "OPTION2"},
    {4, 63, "OPTION2", "OPTION2", "OPTION2"},
    {4, 64, "OPTION3", "OPTION3", "OPTION3"},
    {4, 65, "OPTION3", "OPTION3", "OPTION3"},
    {4, 66, "OPTION3", "OPTION3", "OPTION3"},
    {4, 67, "OPTION3", "OPTION3", "OPTION3"},
    {4, 68, "OPTION4", "OPTION4", "OPTION4"},
    {4, 69, "OPTION4", "OPTION4", "OPTION4"},
    {4, 70, "OPTION4", "OPTION4", "OPTION4"},
    {4, 71, "OPTION4", "OPTION4", "OPTION4"},
    {4, 72, "OPTION1", "OPTION1", "OPTION1"},
    {4, 73, "OPTION2", "OPTION2", "OPTION2"},
    {4, 74, "OPTION3", "OPTION3", "OPTION3"},
    {4, 75, "OPTION4", "OPTION4", "OPTION4"},
    {4, 77, "Stoerung Logikspg.+12V", "Fault logic supply +12V", "Defaut alim. logique +12V"},
    {4, 78, "Grenzw. Netzspannung", "Mains voltage limit", "Limite tension reseau"},
    {4, 79, "Warnung Feldbus", "Warning fieldbus", "Avert. bus de terrain"},
    {4, 82, "Watchdog Option", "Watchdog option", "Chien de garde option"},
    {4, 86, "Warng. Bremstransistor", "Warn. brake transistor", "Avert. transistor frein"},
    {4, 87, "Warnung ext. Komponente", "Warn. ext. component", "Avert. composant ext."},
    {4, 88, "Fehler  ext. Komponente", "Error ext. component", "Erreur composant ext."},
    {4, 89, "Zw.-Kreis ausser Grenzen", "DC bus out of limits", "Bus continu hors limites"},
    {4, 90, "Blindstr. ausser Grenzen", "Reactive current o. limit", "Courant reactif hors lim."},
    {4, 91, "Komm.ueberwachung", "Comm. monitoring", "Surveillance comm."},
    {5, 1, "Kurzschluss Phase U", "Short circuit phase U", "Court-circuit phase U"},
    {5, 2, "Kurzschluss Phase V", "Short circuit phase V", "Court-circuit phase V"},
    {5, 3, "Kurzschluss Phase W", "Short circuit phase W", "Court-circuit phase W"},
    {5, 4, "Versorgung +12V", "Supply +12V", "Alimentation +12V"},
    {5, 5, "Versorgung -12V", "Supply -12V", "Alimentation -12V"},
    {5, 6, "Geberkommunikation", "Encoder communication", "Communication codeur"},
    {5, 7, "Gebersignal", "Encoder signal", "Signal codeur"},
    {5, 8, "Erdschluss Ausgangsklemme", "Earth fault output", "Defaut terre sortie"},
    {5, 9, "Synchron lauffehler", "Synchronism error", "Erreur synchronisme"},
    {5, 10, "MST VJ", "MST VJ", "MST VJ"},
    {5, 11, "Taktfehler", "Clock error", "Erreur horloge"},
    {5, 12, "Drehrichtung Motor", "Motor direction", "Sens rotation moteur"},
    {5, 13, "Drehrichtung ext. Geber", "Ext. encoder direction", "Sens codeur externe"},
    {5, 14, "Regelabweichung", "Control deviation", "Ecart de regulation"},
    {5, 15, "n > nmax", "n > nmax", "n > nmax"},
    {5, 16, "EF inaktiv", "EF inactive", "EF inactif"},
    {5, 29, "Lage - Zuwachs", "Position increment", "Increment position"},
    {5, 31, "Fehler Referenzimpuls", "Error reference pulse", "Erreur impuls. reference"},
    {5, 33, "Quittung Taktfreigabe", "Ack. pulse enable", "Acquit. valid. impulsions"},
    {5, 34, "Fehler  Magn.Motor", "Error motor magnetiz.", "Erreur magnet. moteur"},
    {5, 35, "Fehler Tieflauf", "Error deceleration", "Erreur deceleration"},
    {5, 36, "Kommunikation", "Communication", "Communication"},
    {5, 37, "Kommunikation", "Communication", "Communication"},
    {5, 41, "Fehler Ueberlast", "Error overload", "Erreur surcharge"},
    {5, 42, "Fehler Temperatur VJ", "Error overtemp.", "Erreur temp. VJ"},
    {5, 43, "Fehler Temperatur Motor", "Error motor temp.", "Erreur temp. moteur"},
    {5, 45, "Warnung Ueberlast", "Warning overload", "Avert. surcharge"},
    {5, 46, "Warnung Temperatur VJ", "Warn. overtemp.", "Avert. temp. VJ"},
    {5, 47, "Warnung Temperatur Motor", "Warn. motor temp.", "Avert. temp. moteur"},
    {5, 48, "Warnung Ueberlast Motor", "Warn. motor overload", "Avert. surcharge moteur"},
    {5, 49, "Ueberlastung Motor", "Motor overload", "Surcharge moteur"},
    {5, 50, "Quittung Bremse", "Brake acknowledge", "Acquittement frein"},
    {5, 51, "Regelsinn", "Control direction", "Sens de regulation"},
    {5, 52, "Sollwertstop aktiv", "Setpoint stop active", "Arret consigne actif"},
    {5, 53, "Warnung Ueberlast Umr.", "Warn.overl.inv.", "Avert.surch.inv."},
    {5, 54, "Fehler Ueberlast Umr.", "Error overload inv.", "Erreur surch. variateur"},
    {5, 55, "Warnung Ueberlast.Motor.", "Warn. overload motor", "Avert. surch. moteur"},
    {5, 56, "Fehler Ueberlast Motor.", "Error overload motor", "Erreur surch. moteur"},
    {5, 57, "EF Logik", "EF logic", "Logique EF"},
    {5, 58, "Kommutierung", "Commutation", "Commutation"},
    {5, 59, "Warnung Ueberw. Sollwert", "Warn. setpoint monitor", "Avert. surveil. consigne"},
    {5, 60, "Fehler Vorsteuerung", "Error feed forward", "Erreur anticipation"},
    {5, 61, "Winkel Beobachter", "Angle observer", "Observateur d'angle"},
    {5, 62, "Endschalter", "Limit switch", "Limit switch"},
    {13, 2, "32777,111,32769", "32777,111,32769", "32777,111,32769"},
    {13, 3, "32777,111,32769", "32777,111,32769", "32777,111,32769"},
    {13, 4, "ID 111, 32769", "ID 111, 32769", "ID 111, 32769"},
    {13, 5, "ID 32772 falsch", "ID 32772 wrong", "ID 32772 faux"},
    {13, 6, "ID82 bzw. ID83", "ID82 or ID83", "ID82 ou ID83"},
    {13, 7, "ID32890:1,2,5,10", "ID32890:1,2,5,10", "ID32890:1,2,5,10"},
    {13, 8, "ID 110,111,32769", "ID 110,111,32769", "ID 110,111,32769"},
    {13, 9, "ID 83 zu klein", "ID 83 too small", "ID 83 trop petit"},
    {13, 10, "ID 82 zu gross", "ID 82 too large", "ID 82 trop grand"},
    {13, 11, "ID 32774", "ID 32774", "ID 32774"},
    {13, 12, "SEEP-Checksummen", "SEEP checksums", "Checksums SEEP"},
    {13, 13, "Urladen !", "Load defaults !", "Charger defauts !"},
    {13, 14, "EEPROM defekt", "EEPROM defective", "EEPROM defectueux"},
    {13, 15, "ID 100/ID 101", "ID 100/ID 101", "ID 100/ID 101"},
    {13, 16, "ID 211, 209, 210", "ID 211, 209, 210", "ID 211, 209, 210"},
    {13, 17, "ID 212, 209, 210", "ID 212, 209, 210", "ID 212, 209, 210"},
    {13, 18, "ID 100 Fehler", "ID 100 error", "ID 100 erreur"},
    {13, 19, "ID 32775", "ID 32775", "ID 32775"},
    {13, 20, "TEMP. PARAMETER", "TEMP. PARAMETER", "PARAMETRE TEMP."},
    {13, 21, "ID 32778", "ID 32778", "ID 32778"},
    {13, 29, "DZL-Fenster", "Speed window", "Fenetre vitesse"},
    {13, 34, "ID 32990", "ID 32990", "ID 32990"},
    {13, 35, "ID 32991", "ID 32991", "ID 32991"},
    {13, 36, "ID 32769/110", "ID 32769/110", "ID 32769/110"},
    {13, 37, "ID 32770/110", "ID 32770/110", "ID 32770/110"},
    {13, 43, "Im>In, 32769,111", "Im>In, 32769,111", "Im>In, 32769,111"},
    {13, 44, "ID 32772 nN", "ID 32772 nN", "ID 32772 nN"},
    {13, 45, "ID 32772 P1-Bez.", "ID 32772 P1 ref.", "ID 32772 ref. P1"},
    {13, 47, "ID 104 kv-Faktor", "ID 104 kv factor", "ID 104 facteur kv"},
    {13, 49, "ID111/ID110>80%", "ID111/ID110>80%", "ID111/ID110>80%"},
    {13, 50, "ID32772 > ID113", "ID32772 > ID113", "ID32772 > ID113"},
    {13, 51, "ID 209 > ID 113", "ID 209 > ID 113", "ID 209 > ID 113"},
    {13, 52, "ID 210 > ID 113", "ID 210 > ID 113", "ID 210 > ID 113"},
    {13, 54, "ID 38 > ID 113", "ID 38 > ID 113", "ID 38 > ID 113"},
    {13, 55, "|ID 39| >ID 113", "|ID 39| >ID 113", "|ID 39| >ID 113"},
    {13, 56, "ID32778 > ID113", "ID32778 > ID113", "ID32778 > ID113"},
    {13, 57, "ID32783 > ID113", "ID32783 > ID113", "ID32783 > ID113"},
    {13, 58, "ID 157 > ID 113", "ID 157 > ID 113", "ID 157 > ID 113"},
    {13, 59, "ID 125 > ID 113", "ID 125 > ID 113", "ID 125 > ID 113"},
    {13, 60, "ID 124 > ID 113", "ID 124 > ID 113", "ID 124 > ID 113"},
    {13, 61, "VJ-Imax (SEEP)", "VJ-Imax (SEEP)", "VJ-Imax (SEEP)"},
    {13, 62, "PEEP Timeout", "PEEP Timeout", "PEEP Timeout"},
    {13, 63, "DTH Timeout", "DTH Timeout", "DTH Timeout"},
    {13, 64, "AWMON Timeout", "AWMON Timeout", "AWMON Timeout"},
    {13, 65, "falscher BAV-Auftrag", "Wrong BAV job", "Tache BAV fausse"},
    {13, 66, "Handshake BAV-DTH", "Handshake BAV-DTH", "Handshake BAV-DTH"},
    {13, 67, "Handshake BAV-PEEP", "Handshake BAV-PEEP", "Handshake BAV-PEEP"},
    {13, 68, "Handshake BAV-AWMON", "Handshake BAV-AWMON", "Handshake BAV-AWMON"},
    {13, 69, "PEEP gesperrt", "PEEP locked", "PEEP verrouille"},
    {13, 70, "AW nicht vorhanden", "AW not present", "AW inexistant"},
    {13, 71, "AW nicht aktiv", "AW not active", "AW inactif"},
    {13, 72, "nur offline", "Offline only", "Hors ligne seulement"},
    {13, 73, "Parameter Satzwechsel", "Parameter set change", "Changement jeu param."},
    {13, 74, "Im < Im1", "Im < Im1", "Im < Im1"},
    {13, 75, "Datum ID 32785", "Date ID 32785", "Date ID 32785"},
    {13, 76, "ID32785,ID 32786", "ID32785,ID 32786", "ID32785,ID 32786"},
    {13, 77, "ID32787/89/91/93", "ID32787/89/91/93", "ID32787/89/91/93"},
    {13, 78, "ID32787/89/91/93", "ID32787/89/91/93", "ID32787/89/91/93"},
    {13, 79, "ID 32873", "ID 32873", "ID 32873"},
    {13, 80, "Option 1 32846/55/64", "Option 1 32846/55/64", "Option 1 32846/55/64"},
    {13, 81, "Option 2 32846/55/64", "Option 2 32846/55/64", "Option 2 32846/55/64"},
    {13, 82, "Option 3 32846/55/64", "Option 3 32846/55/64", "Option 3 32846/55/64"},
    {13, 83, "Option 4 32846/55/64", "Option 4 32846/55/64", "Option 4 32846/55/64"},
    {13, 84, "Definition Ausgangsbit", "Output bit definition", "Definition bit sortie"},
    {13, 85, "AWNR Ausgangsbit", "AWNR output bit", "AWNR bit sortie"},
    {13, 86, "Definition Eingangsbit", "Input bit definition", "Definition bit entree"},
    {13, 87, "ID 32883 Optionsplatz 1", "ID 32883 option slot 1", "ID 32883 empl. option 1"},
    {13, 88, "ID 32884 Optionsplatz 2", "ID 32884 option slot 2", "ID 32884 empl. option 2"},
    {13, 89, "ID 32885 Optionsplatz 3", "ID 32885 option slot 3", "ID 32885 empl. option 3"},
    {13, 90, "ID 32886 Optionsplatz 4", "ID 32886 option slot 4", "ID 32886 empl. option 4"},
    {13, 91, "ID 32799", "ID 32799", "ID 32799"},
    {13, 92, "Option 1 Karte defekt", "Option 1 card defective", "Carte option 1 defect."},
    {13, 93, "Option 2 Karte defekt", "Option 2 card defective", "Carte option 2 defect."},
    {13, 94, "Option 3 Karte defekt", "Option 3 card defective", "Carte option 3 defect."},
    {13, 95, "Option 4 Karte defekt", "Option 4 card defective", "Carte option 4 defect."},
    {13, 96, "32882 Optionsplatz 1", "32882 option slot 1", "32882 empl. option 1"},
    {13, 97, "32882 Optionsplatz 2", "32882 option slot 2", "32882 empl. option 2"},
    {13, 98, "32882 Optionsplatz 3", "32882 option slot 3", "32882 empl. option 3"},
    {13, 99, "32882 Optionsplatz 4", "32882 option slot 4", "32882 empl. option 4"},
    {13, 100, "ID 110,111,32769", "ID 110,111,32769", "ID 110,111,32769"},
    {13, 101, "LIW-Quellen Rechnung", "Pos. source calculation", "Calcul sources position"},
    {13, 102, "Gebertyp falsch", "Wrong encoder type", "Type codeur faux"},
    {13, 103, "2PI-Wert falsch", "Wrong 2PI value", "Valeur 2PI fausse"},
    {13, 104, "2PI-Wert-Rechnung", "2PI value calculation", "Calcul valeur 2PI"},
    {13, 105, "ID 116,117,32776", "ID 116,117,32776", "ID 116,117,32776"},
    {13, 106, "Ausgabe DA1..DA4", "Output DA1..DA4", "Sortie DA1..DA4"},
    {13, 107, "ID32846 falsch", "ID32846 wrong", "ID32846 faux"},
    {13, 108, "ID32855 falsch", "ID32855 wrong", "ID32855 faux"},
    {13, 109, "ID32864 falsch", "ID32864 wrong", "ID32864 faux"},
    {13, 110, "Konfig. Strobe", "Strobe config.", "Config. strobe"},
    {13, 111, "ID32772 falsch", "ID32772 wrong", "ID32772 faux"},
    {13, 112, "158,32771,32772", "158,32771,32772", "158,32771,32772"},
    {13, 113, "Kompatibilitaet", "Compatibility", "Compatibilite"},
    {13, 114, "seihe ID32892", "see ID32892", "voir ID32892"},
    {13, 115, "keine Grund - BA", "No main op. mode", "Pas de mode principal"},
    {13, 116, "BA nicht definiert", "Op. mode not defined", "Mode non defini"},
    {13, 117, "BA nicht implementiert", "Op. mode not implemented", "Mode non implemente"},
    {13, 118, "SWQ undefiniert", "Setpoint src undefined", "Source consigne indef."},
    {13, 119, "SWQ unzulaessig", "Setpoint src not allowed", "Source consigne interdite"},
    {13, 120, "Options karte SWQ", "Option card setpoint src", "Carte option source cons."},
    {13, 121, "MGQ nicht angew", "Torque lim. src not sel.", "Source lim. mom. non sel."},
    {13, 122, "MGQ unzulaessig", "Torque lim. src invalid", "Source lim. mom. interd."},
    {13, 123, "MGQ nicht implementiert", "Torque lim. src not impl.", "Src lim. mom. non implem."},
    {13, 124, "MGQ VJ-analog", "Torque lim. src analog", "Src lim. mom. analogique"},
    {13, 125, "DZLRMP-Funktion", "Speed ramp function", "Fonction rampe vitesse"},
    {13, 126, "DZLFLT-Funktion", "Speed filter function", "Fonction filtre vitesse"},
    {13, 127, "Angewaehlte BA", "Selected op. mode", "Mode selectionne"},
    {13, 128, "BAW nicht ausfuehrbar", "Mode change not possible", "Changement mode imposs."},
    {13, 129, "VJ-Nr. nicht aktiv", "VJ no. not active", "No VJ inactif"},
    {13, 130, "Parametersatz", "Parameter set", "Jeu de parametres"},
    {13, 131, "LR Typ unzulaessig", "Pos. controller type inv.", "Type reg. pos. interdit"},
    {13, 132, "Typ extern Geber", "External encoder type", "Type codeur externe"},
    {13, 133, "Fehlende Optionskarte", "Missing option card", "Carte option manquante"},
    {13, 134, "unbekannt VJ-Typ", "Unknown VJ type", "Type VJ inconnu"},
    {13, 135, "falscher VJ-Typ", "Wrong VJ type", "Type VJ faux"},
    {13, 136, "BAW unzulaessig", "Mode change not allowed", "Changement mode interdit"},
    {13, 137, "Ueberlauf AW-, KU Konf.", "Overflow AW/KU config.", "Debordement conf. AW/KU"},
    {13, 138, "Listen (Entwicklg.)", "Lists (development)", "Listes (developpement)"},
    {13, 139, "default Check_dzlfilt", "default Check_dzlfilt", "default Check_dzlfilt"},
    {13, 140, "default Check_dzlrmp", "default Check_dzlrmp", "default Check_dzlrmp"},
    {13, 141, "default Check_momgr", "default Check_momgr", "default Check_momgr"},
    {13, 142, "default initcfglist", "default initcfglist", "default initcfglist"},
    {13, 143, "unzul. Sollwertquelle", "Invalid setpoint source", "Source consigne interdite"},
    {13, 144, "unzulaessig SWQ", "Invalid setpoint src", "Src consigne interdite"},
    {13, 145, "ID_55 nur 0,5,9", "ID_55 only 0,5,9", "ID_55 seul. 0,5,9"},
    {13, 146, "ID121/122 falsch", "ID121/122 wrong", "ID121/122 faux"},
    {13, 147, "ID44 unzulaessig", "ID44 not allowed", "ID44 interdit"},
    {13, 148, "ID86 unzulaessig", "ID86 not allowed", "ID86 interdit"},
    {13, 149, "ID160 unzulaessig", "ID160 not allowed", "ID160 interdit"},
    {13, 150, "Lage Wichtung", "Position scaling", "Echelle position"},
    {13, 151, "Drehzahl Wichtung", "Velocity scaling", "Echelle vitesse"},
    {13, 152, "IPO Drehzahl Wichtung", "IPO velocity scaling", "Echelle vitesse IPO"},
    {13, 153, "Moment Wichtung", "Torque scaling", "Echelle couple"},
    {13, 154, "Beschleinigung Wichtung", "Acceleration scaling", "Echelle acceleration"},
    {13, 155, "ID76 unzulaessig", "ID76 not allowed", "ID76 interdit"},
    {13, 156, "Dekadenschalter", "Decade switch", "Commutateur decade"},
    {13, 157, "Konfiguration SIWL", "SIWL configuration", "Configuration SIWL"},
    {13, 158, "Bandsperre", "Notch filter", "Filtre coupe-bande"},
    {13, 159, "Konfig. Auswurfsteuerung", "Ejection control config.", "Config. cmd. ejection"},
    {13, 160, "Datensatz geaendert", "Data set changed", "Jeu de donnees modifie"},
    {13, 161, "Taktsynchronisation", "Clock synchronisation", "Synchronisation horloge"},
    {13, 162, "Konfiguration SEEP", "SEEP configuration", "Configuration SEEP"},
    {13, 163, "Testgenerator", "Test generator", "Generateur de test"},
    {13, 164, "PWM Frequenz", "PWM frequency", "Frequence MLI"},
    {13, 165, "Stromregler", "Current controller", "Regulateur de courant"},
    {13, 166, "EF nicht aktivierbar", "EF cannot be activated", "EF non activable"},
    {13, 167, "Mot.geb.getriebe", "Motor encoder gear", "Reducteur codeur moteur"},
    {13, 168, "ID113 > ID34153", "ID113 > ID34153", "ID113 > ID34153"},
    {13, 169, "PWM Totzeit", "PWM dead time", "Temps mort MLI"},
    {13, 170, "Rotorzeitkonstante", "Rotor time constant", "Constante temps rotor"},
    {13, 171, "Konf. Temperatur Sensor", "Temp. sensor config.", "Config. capteur temp."},
    {13, 172, "Konf. Ueberw. Sollwerte", "Setpoint monitor config.", "Config. surveil. consigne"},
    {13, 173, "Konfig. Vorsteuerung", "Feed forward config.", "Config. anticipation"},
    {13, 174, "Konfig. Winkel Beobachter", "Angle observer config.", "Config. observateur angle"},
    {13, 175, "Plausibilitaet EA", "I/O plausibility", "Plausibilite E/S"},
    {13, 176, "Konfiguration Estimator", "Estimator configuration", "Configuration estimateur"},
    {22, 1, "Auftrag unzulaessig", "Job not allowed", "Tache interdite"},
    {22, 2, "Fehler bei AW-MON lesen", "Error reading AW-MON", "Erreur lecture AW-MON"},
    {22, 3, "1. Checksumme SEEP", "1st SEEP checksum", "1ere checksum SEEP"},
    {22, 4, "2. Checksumme SEEP", "2nd SEEP checksum", "2eme checksum SEEP"},
    {22, 5, "VJ Nr. falsch", "Wrong VJ no.", "No VJ faux"},
    {22, 6, "Treiber SEEP", "SEEP driver", "Pilote SEEP"},
    {22, 7, "Verifikation", "Verification", "Verification"},
    {22, 8, "kein Abgleich zulaessig", "No alignment allowed", "Ajustage interdit"},
    {22, 9, "Verifikation", "Verification", "Verification"},
    {22, 10, "Stoerzaehler fehlt", "Fault counter missing", "Compteur defauts absent"},
    {22, 11, "Timeout AWMON/DRVSEEP", "Timeout AWMON/DRVSEEP", "Timeout AWMON/DRVSEEP"},
    {22, 12, "Default in SEEP", "Default in SEEP", "Defaut dans SEEP"},
    {22, 13, "Timeout in SEEP", "Timeout in SEEP", "Timeout dans SEEP"},
    {22, 14, "Alloc/Dealloc SEEP", "Alloc/Dealloc SEEP", "Alloc/Dealloc SEEP"},
    {22, 15, "Geberspur ausgefallen", "Encoder track failed", "Piste codeur defaillante"},
    {22, 16, "Geberabgleich Abbruch", "Encoder alignment abort", "Abandon ajustage codeur"},
    {22, 17, "TO Geberabgleich", "TO encoder alignment", "TO ajustage codeur"},
    {22, 18, "ID Geberteilung", "ID encoder resolution", "ID resolution codeur"},
    {22, 19, "kein Referenz impuls", "No reference pulse", "Pas d'impuls. reference"},
    {22, 20, "Refimp-Geber eingang", "Ref. pulse encoder input", "Entree codeur impuls. ref"},
    {22, 21, "Achse drehen!", "Turn the axis!", "Tourner l'axe !"},
    {22, 22, "Onlineabgl. Uebergabew.", "Online align. transfer", "Ajust. en ligne transfert"},
    {31, 2, "dxidivfaktor falsch", "dxidivfactor wrong", "dxidivfacteur faux"},
    {31, 3, "mkipstart falsch", "mkipstart wrong", "mkipstart faux"},
    {31, 4, "mkipstart=8 in Ipsteuer", "mkipstart=8 in Ipsteuer", "mkipstart=8 dans Ipsteuer"},
    {31, 5, "mkipstart=1;2 Ipsteuer", "mkipstart=1;2 Ipsteuer", "mkipstart=1;2 Ipsteuer"},
    {31, 6, "mkipstart=4 in Ipsteuer", "mkipstart=4 in Ipsteuer", "mkipstart=4 dans Ipsteuer"},
    {31, 7, "avzgmax zu gross", "avzgmax too large", "avzgmax trop grand"},
    {31, 8, "avzgmax zu klein", "avzgmax too small", "avzgmax trop petit"},
    {31, 9, "amax zu klein", "amax too small", "amax trop petit"},
    {31, 10, "vmaxein/v0ein zu gross", "vmaxein/v0ein too large", "vmaxein/v0ein trop grand"},
    {31, 11, "xiendein zu gross", "xiendein too large", "xiendein trop grand"},
    {31, 12, "ID32888, ID116 aendern", "Change ID32888, ID116", "Modifier ID32888, ID116"},
    {31, 13, "ID32888, ID116 erhoehen", "Increase ID32888, ID116", "Augmenter ID32888, ID116"},
    {31, 14, "Endposition nicht err.", "End position not reached", "Position finale non att."},
    {31, 20, "KMD Anwenderfehler", "KMD user error", "KMD erreur utilisateur"},
    {31, 21, "KMD-BA falsch", "KMD op. mode wrong", "KMD mode faux"},
    {31, 22, "RF fehlt", "Enable missing", "Validation absente"},
    {31, 23, " nicht referenziert", "Not referenced", "Non reference"},
    {31, 24, "falsche Sync-Sollwertqu.", "Wrong sync setpoint src", "Src consigne sync fausse"},
    {31, 25, "unzul. Zustand", "Invalid state", "Etat interdit"},
    {31, 26, "Betriebsart beachten", "Note operation mode", "Verifier mode"},
    {31, 50, "KMD nur ohne RF", "KMD only without enable", "KMD seulement sans valid."},
};

// First row of each source's band.
struct ST_DIAG_BAND {
  // Compared with the source of a request. Sources 41 and 141 have no entry, since RowOf deals
  // with them before it looks at the bands.
  UNS16 uwSource;
  // Row of code 0 of this source. Source 4 starts at row 18, so its code 25 is found in row 25 +
  // 18 = 43.
  UNS16 uwBase;
};
// The bands follow one another without gaps up to source 31: source 3 fills rows 0 to 17 with
// codes 0 to 17, source 4 continues with rows 18 to 109 for codes 0 to 91, and source 5 begins at
// 110. Whoever adds a code above the top of a band has to raise the base of every band behind it
// by the same amount, and with them the limit of 424, the offsets for sources 41 and 141 and the
// table size. The last two entries need not be in source order, because the search compares
// sources.
constexpr ST_DIAG_BAND astDiagBand[] = {
    {3, 0}, {4, 18}, {5, 110}, {13, 173}, {22, 350}, {31, 373}, {39, 425}, {42, 452}, {40, 478},
};

// Turns a source and code into a row of the text table and returns false when the source has no
// band or the row lies outside the table. It is constexpr because BuildTable uses it while
// compiling and DiagTextOf uses it at run time; both must compute the same row, or a text would be
// stored in one place and read from another. When it returns false, the value left in pulRow is
// not to be used.
constexpr bool RowOf(UNS32 ulSource, UNS32 ulCode, UNS32* pulRow) {
  // These two sources share one set of rows and split their codes into three ranges with an offset
  // each, so a single base in astDiagBand could not describe them.
  if (ulSource == 41 || ulSource == 141) {
    // Codes 0 to 39 give rows 509 to 548, codes 40 to 139 give rows 469 to 568, and codes 140 to
    // 218 give rows 509 to 587. The ranges overlap: codes 5, 85 and 145 all lead to row 514. That
    // has no visible effect as long as these rows hold the common default text, but a text of its
    // own for one code would then also appear for the others.
    if (ulCode <= 39)
      *pulRow = ulCode + 509;
    else if (ulCode <= 139)
      *pulRow = ulCode + 429;
    else if (ulCode <= 218)
      *pulRow = ulCode + 369;
    else
      return false;
    // The three ranges end at row 587 at most, so the comparison holds for each code that gets
    // this far. It starts to matter when an offset or a range limit above is changed.
    return *pulRow < DIAG_TEXT_ROWS;
  }
  // A linear search over nine entries. Each source appears once, so the first match decides and
  // the loop never goes on after it.
  for (const ST_DIAG_BAND& b : astDiagBand) {
    // Skips the bands of other sources; the two lines below run for the matching band alone.
    if (b.uwSource != ulSource) continue;
    *pulRow = ulCode + b.uwBase;
    // Guards the end of the whole table. Source 4 with code 569 gives row 587, the last one, while
    // code 570 gives 588 and is refused. The row has already been written to pulRow at that point,
    // so the caller must look at the result first.
    return *pulRow < DIAG_TEXT_ROWS;
  }
  // The source has no band, as with source 0. DiagTextOf turns this into its error value, and
  // BuildTable turns it into a build error.
  return false;
}

// Counts the bytes before the terminating zero. std::strlen is not constexpr in standard C++, and
// BuildTable needs the length while compiling, hence a function of its own, which DiagTextOf uses
// at run time as well. The pointer must not be null, and the text must end with a zero.
constexpr UNS32 Length(const char* pc) {
  // Has to start at zero both for the result and because a constexpr function could not hold an
  // uninitialised variable before C++20. An empty text leaves the loop at once and gives 0.
  UNS32 n = 0;
  while (pc[n] != 0) n++;
  return n;
}

// pcDiagTxtTab: the text of each row by language.
struct ST_DIAG_TXT_ROW {
  // Source and code are not stored, because the position of the row already stands for them. That
  // makes a lookup a single index step instead of a search through the list of texts.
  const char* pcText[DIAG_LANGUAGES];
};
// Builds the whole text table while compiling, in two passes: first the default text goes into
// every row, then the rows that have a text of their own are overwritten. Both checks of the
// entries happen here, so a table that compiles is known to have each text inside its permitted
// rows and no longer than 25 bytes. Writing to a std::array in a constant expression needs at
// least C++17.
constexpr std::array<ST_DIAG_TXT_ROW, DIAG_TEXT_ROWS> BuildTable() {
  // The braces matter: they set all pointers to null, so the array is initialised before the loop
  // writes to it, as a constant evaluation requires before C++20.
  std::array<ST_DIAG_TXT_ROW, DIAG_TEXT_ROWS> a{};
  // Has to run before the entries are placed, or it would wipe out their texts. It also guarantees
  // that no row is left with null pointers, which DiagTextOf relies on, since it measures the text
  // without testing the pointer.
  for (ST_DIAG_TXT_ROW& r : a) r = {{cSystemDiagnose, cSystemDiagnose, cSystemDiagnose}};
  // An entry passes through three steps: find its row, measure its three texts, store the three
  // pointers.
  for (const ST_DIAG_TXT& t : astDiagTxt) {
    // Initialised although RowOf writes it, since a constant evaluation must not contain an
    // uninitialised variable before C++20.
    UNS32 ulRow = 0;
    // Rows 424 and above are reserved for the default text. The last entry, source 31 with code
    // 50, gives 50 + 373 = 423 and just passes; code 51 would give 424 and stop the build. The row
    // is compared only after RowOf has returned true, thanks to the short-circuit of the operator.
    if (!RowOf(t.uwSource, t.uwCode, &ulRow) || ulRow >= 424) DiagTextOutsideItsBand();
    // Checks the three languages one by one, so a single overlong translation is enough to stop
    // the build.
    for (UNS32 l = 0; l < DIAG_LANGUAGES; l++) {
      // Exactly 25 bytes are allowed, as in "Fehler Temp.ext.Komponent". DiagTextOf depends on
      // this check: it subtracts the length from 25 to get the number of blanks, and a longer text
      // would make that unsigned difference wrap round to a huge count.
      if (Length(t.pcText[l]) > DIAG_TEXT_LEN) DiagTextLongerThan25Characters();
    }
    // Replaces the default in all three columns. An entry must therefore supply every language,
    // even when the words are the same, as with "OPTION1".
    a[ulRow] = {{t.pcText[0], t.pcText[1], t.pcText[2]}};
  }
  // Returned by value into the constant below, so the array built here is needed only while
  // compiling.
  return a;
}
// Declaring the table constexpr is what forces BuildTable to run while compiling and makes its two
// checks effective. The finished table is a constant, needs no start-up code and can be read
// before any module has been initialised.
constexpr std::array<ST_DIAG_TXT_ROW, DIAG_TEXT_ROWS> pcDiagTxtTab = BuildTable();

}  // namespace

// German texts are shown blank-padded to 25 characters; English and French
// texts as they stand.
SGN16 DiagTextOf(UNS32 ulSource, UNS32 ulCode, UNS16 uwLanguage, UNS08* pubDest) {
  // Filled by RowOf and valid as an index only after the next line has let the request pass.
  UNS32 ulRow = 0;
  // Nothing has been written to pubDest at this point. A caller that goes on after the value 2 has
  // to clear the text itself, as iCheckEvent does by writing a zero into the first byte.
  if (!RowOf(ulSource, ulCode, &ulRow)) return 2;
  // A language number of 3 or above falls back to German instead of failing, so a parameter value
  // without a column still gives a readable text. Language 7, for example, reads column 0 and is
  // then blank-padded like any German text.
  const UNS16 uwColumn = uwLanguage < DIAG_LANGUAGES ? uwLanguage : 0;
  // Cannot be null, because BuildTable first gives every row the default text and then replaces it
  // with literals.
  const char* pc = pcDiagTxtTab[ulRow].pcText[uwColumn];
  // At most 25: the texts of the list were measured during the build, and the default text has 14
  // characters.
  const UNS32 n = Length(pc);
  // Copies without the terminating zero; that is written at the end, at a position that depends on
  // the language.
  std::memcpy(pubDest, pc, n);
  // Position of the terminating zero, for now directly behind the text. The German branch moves it
  // to the full width.
  UNS32 ulEnd = n;
  // Tests the column and not the language passed in, so a language that fell back to German is
  // padded too.
  if (uwColumn == 0) {
    // The default text with its 14 characters is followed by 11 blanks. A text of exactly 25
    // characters gives a count of zero, and memset then writes nothing.
    std::memset(pubDest + n, ' ', DIAG_TEXT_LEN - n);
    // Byte 25 is the 26th byte of the destination, so a German text uses the full buffer whatever
    // its own length is.
    ulEnd = DIAG_TEXT_LEN;
  }
  // Written for all languages. The English "Controller" ends at byte 10, its German counterpart at
  // byte 25.
  pubDest[ulEnd] = 0;
  // Zero means that a text was written; the callers treat any other value as a missing text.
  return 0;
}

// Same result as DiagTextOf, but in the language the module holds as a parameter, which Update
// stores from parameter 265. Before that parameter has arrived, the zero of the static state
// selects German. DiagGetText is the way to ask for another language without changing this
// setting.
SGN16 iGetErrorString(const ST_DIAGNOSTIC* pst, UNS32 ulSource, UNS32 ulCode, UNS08* pubDest) {
  return DiagTextOf(ulSource, ulCode, pst->uwLanguage, pubDest);
}

}  // namespace sysfw

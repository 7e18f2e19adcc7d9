-- T-SQL compatibility for the reference Optima database on PostgreSQL 15.
--
-- The program sends its Optima statements as T-SQL, exactly as it would to SQL Server; the
-- database layer only rewrites TOP n and drops the WITH (nolock) hint for other engines. What
-- else those statements need of T-SQL is defined here, in schema public so that every
-- connection finds it without a search path of its own. Identifiers are created unquoted (lower
-- case): T-SQL compares names without regard to case and PostgreSQL folds unquoted names, so
-- the statements match as they are written.

-- ISNULL(a, b): the first argument unless it is NULL. anycompatible lets a numeric column meet
-- an integer literal and a text column meet '' as SQL Server allows.
CREATE FUNCTION isnull(anycompatible, anycompatible) RETURNS anycompatible
    LANGUAGE sql IMMUTABLE AS 'SELECT coalesce($1, $2)';

-- GetDate(): the server's local date and time.
CREATE FUNCTION getdate() RETURNS timestamp
    LANGUAGE sql STABLE AS 'SELECT localtimestamp';

-- DATALENGTH: bytes of the stored value; NULL for NULL.
CREATE FUNCTION datalength(bytea) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT AS 'SELECT octet_length($1)';
CREATE FUNCTION datalength(text) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT AS 'SELECT octet_length($1)';

-- LEN: characters without the trailing blanks.
CREATE FUNCTION len(text) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT AS 'SELECT length(rtrim($1, '' ''))';

-- ROUND(x, n) on a float: PostgreSQL has it for numeric only. Halves go away from zero, as in
-- T-SQL.
CREATE FUNCTION round(double precision, integer) RETURNS double precision
    LANGUAGE sql IMMUTABLE STRICT AS 'SELECT round($1::numeric, $2)::double precision';

-- MONTH and YEAR of a date (a date argument is widened to timestamp).
CREATE FUNCTION month(timestamp) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT AS 'SELECT extract(month FROM $1)::integer';
CREATE FUNCTION year(timestamp) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT AS 'SELECT extract(year FROM $1)::integer';

-- Text concatenation with "+". T-SQL's rule is kept: NULL + text is NULL (a strict function),
-- which the statements rely on in ISNULL(' ' + Knt_Nazwa2, ''). Only text operands are
-- covered (varchar widens to text), so numeric and date "+" keep their meaning.
CREATE FUNCTION tsql_concat(text, text) RETURNS text
    LANGUAGE sql IMMUTABLE STRICT AS 'SELECT $1 || $2';
CREATE OPERATOR + (LEFTARG = text, RIGHTARG = text, FUNCTION = tsql_concat);

-- Comparisons as under Optima's collation, Polish_CI_AS: letters without regard to case but
-- with their accents ('pln' = 'PLN', 'a' <> 'ą'). Every character column of schema cdn has it
-- (10_tables.sql). Being nondeterministic, it refuses LIKE, which no statement uses on them.
CREATE COLLATION polish_ci_as (provider = icu, locale = 'pl-u-ks-level2', deterministic = false);

-- SQL Server pads the shorter varchar with blanks before it compares, so ' ' = '' and
-- 'PLN ' = 'PLN'; the stored value and what is read back keep their blanks. varchar has no
-- operators of its own in PostgreSQL, so these are the ones a varchar comparison finds: with a
-- column or a parameter of varchar on either side (a literal takes the other side's type). The
-- operands' collation reaches the comparison inside, so a cdn column's also ignores case.
CREATE FUNCTION tsql_eq(varchar, varchar) RETURNS boolean
    LANGUAGE sql IMMUTABLE STRICT AS 'SELECT rtrim($1, '' '') = rtrim($2, '' '')';
CREATE FUNCTION tsql_ne(varchar, varchar) RETURNS boolean
    LANGUAGE sql IMMUTABLE STRICT AS 'SELECT rtrim($1, '' '') <> rtrim($2, '' '')';
CREATE OPERATOR = (LEFTARG = varchar, RIGHTARG = varchar, FUNCTION = tsql_eq,
                   COMMUTATOR = =, NEGATOR = <>);
CREATE OPERATOR <> (LEFTARG = varchar, RIGHTARG = varchar, FUNCTION = tsql_ne,
                    COMMUTATOR = <>, NEGATOR = =);
CREATE FUNCTION tsql_eq(varchar, text) RETURNS boolean
    LANGUAGE sql IMMUTABLE STRICT AS 'SELECT rtrim($1, '' '') = rtrim($2, '' '')';
CREATE FUNCTION tsql_ne(varchar, text) RETURNS boolean
    LANGUAGE sql IMMUTABLE STRICT AS 'SELECT rtrim($1, '' '') <> rtrim($2, '' '')';
CREATE OPERATOR = (LEFTARG = varchar, RIGHTARG = text, FUNCTION = tsql_eq,
                   COMMUTATOR = =, NEGATOR = <>);
CREATE OPERATOR <> (LEFTARG = varchar, RIGHTARG = text, FUNCTION = tsql_ne,
                    COMMUTATOR = <>, NEGATOR = =);
CREATE FUNCTION tsql_eq(text, varchar) RETURNS boolean
    LANGUAGE sql IMMUTABLE STRICT AS 'SELECT rtrim($1, '' '') = rtrim($2, '' '')';
CREATE FUNCTION tsql_ne(text, varchar) RETURNS boolean
    LANGUAGE sql IMMUTABLE STRICT AS 'SELECT rtrim($1, '' '') <> rtrim($2, '' '')';
CREATE OPERATOR = (LEFTARG = text, RIGHTARG = varchar, FUNCTION = tsql_eq,
                   COMMUTATOR = =, NEGATOR = <>);
CREATE OPERATOR <> (LEFTARG = text, RIGHTARG = varchar, FUNCTION = tsql_ne,
                    COMMUTATOR = <>, NEGATOR = =);

-- UPPER keeps its argument's type in T-SQL, so that UPPER(a) = UPPER(b) of two varchar columns
-- is a varchar comparison as well.
CREATE FUNCTION upper(varchar) RETURNS varchar
    LANGUAGE sql IMMUTABLE STRICT AS 'SELECT pg_catalog.upper($1)';

-- The binary type of Optima's stored files, so that CAST(x AS image) works.
CREATE DOMAIN image AS bytea;
